/*
 * Picks one folder of configuration files and turns the files in it into records for the rest of
 * the program. The single-file loaders share one path: load_yaml_file gets the text through
 * read_config, hands it to the parser for that file and passes either error up as text. The
 * dictionary loader goes around that path, because a bad file there costs only its own entries and
 * is logged instead of returned. The folder is fixed when the object is built, so the methods need
 * no particular order of calls, and validate is a report that the loaders do not depend on.
 */
#include "adapters/config_loader/runtime_config_paths.hpp"

#include <fmt/format.h>

#include <array>
#include <system_error>

#include "adapters/config_loader/config_file_parsers.hpp"
#include "common/executable_path.hpp"
#include "adapters/config_loader/text_file.hpp"
#include "common/log.hpp"
#include "common/utf8.hpp"

namespace talvoro::adapters {
namespace {

namespace fs = std::filesystem;

// The order here is the order in which validate reports missing files. The "dictionary" folder is
// not in the list, so its absence shows up only in the log line of load_all_dictionaries.
constexpr std::array<std::string_view, 10> kRequiredFiles{
    "state_transitions.yaml", "process_map.yaml", "browser_title_rules.yaml",
    "error_codes.yaml",       "schema.sql",       "schema_v2.sql",
    "schema_v3.sql",          "schema_v4.sql",    "schema_v5.sql",
    "schema_v6.sql",
};

// A path exists when its metadata can be read, links followed; an unreadable one counts as absent.
bool path_exists(const fs::path& path) {
  std::error_code error;
  return fs::exists(path, error) && !error;
}

// Climbs `generations` parents, or gives nothing when the path is too short: "/w/build/bin" with 2
// gives "/w", with 4 nothing.
std::optional<fs::path> ancestor(fs::path path, int generations) {
  for (int i = 0; i < generations; ++i) {
    fs::path parent = path.parent_path();
    // A relative path runs out as an empty parent, while the root is its own parent. Without the
    // second test the climb would stay at "/" and report it as a real ancestor.
    if (parent.empty() || parent == path) {
      return std::nullopt;
    }
    path = std::move(parent);
  }
  return path;
}

// An unknown executable, or one given as a bare file name, makes the search relative to the
// working directory. "." has no parent, so the bundle and checkout steps then drop out and
// "./configs" is what remains.
fs::path executable_folder(const std::optional<fs::path>& executable) {
  if (!executable || !executable->has_parent_path()) {
    return ".";
  }
  return executable->parent_path();
}

// ["Safari", "Google Chrome"]: quoted, with quotes, backslashes and control characters escaped.
std::string quoted_list(const std::vector<std::string>& texts) {
  std::string out = "[";
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) {
      out += ", ";
    }
    out += '"';
    for (const char c : texts[i]) {
      switch (c) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        default:
          if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
            out += fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(c));
          } else {
            out += c;
          }
      }
    }
    out += '"';
  }
  out += ']';
  return out;
}

// The comparison is case-sensitive, so "a.YAML" is passed over. Only the name is looked at: a
// directory called "a.yaml" gets through here and is skipped later, when reading it fails.
bool is_dictionary_file(const fs::path& path) {
  const fs::path extension = path.extension();
  return extension == ".yaml" || extension == ".yml";
}

// A YAML file of the folder parsed by `parse`; the read error as it is, a parse error with the file's name.
template <typename Parse>
auto load_yaml_file(const RuntimeConfigPaths& paths, std::string_view name, Parse parse)
    -> decltype(parse(std::string_view())) {
  auto text = paths.read_config(name);
  if (!text) {
    return std::unexpected(text.error());
  }
  auto parsed = parse(*text);
  if (!parsed) {
    return std::unexpected(fmt::format("解析 {} 失败: {}", name, parsed.error()));
  }
  return parsed;
}

}  // namespace

RuntimeConfigPaths RuntimeConfigPaths::resolve() { return resolve_for_executable(common::current_executable_path()); }

RuntimeConfigPaths RuntimeConfigPaths::resolve_for_executable(const std::optional<fs::path>& executable) {
  const fs::path folder = executable_folder(executable);
  // In a bundle the executable lies in Contents/MacOS, so one step up must be called "Contents".
  // The name alone is not enough: without a configs folder inside, the search goes on with the
  // other places.
  if (const auto contents = ancestor(folder, 1); contents && contents->filename() == "Contents") {
    fs::path bundled = *contents / "Resources" / "configs";
    if (path_exists(bundled)) {
      return RuntimeConfigPaths(std::move(bundled));
    }
  }
  // The build copies the folder beside the executable; that copy belongs to this very build and wins
  // over a folder found further up the tree.
  fs::path beside = folder / "configs";
  if (path_exists(beside)) {
    return RuntimeConfigPaths(std::move(beside));
  }
  // For "/w/a/b/c/d/e/app" the folder is "/w/a/b/c/d/e", and five steps up lead to "/w/configs". A
  // shallower folder has no such ancestor and goes straight to the fallback.
  if (const auto checkout = ancestor(folder, 5)) {
    fs::path in_checkout = *checkout / "configs";
    if (path_exists(in_checkout)) {
      return RuntimeConfigPaths(std::move(in_checkout));
    }
  }
  // `beside` is moved from only in the branch that returns, so it still holds its path here.
  // Returning a folder that does not exist lets later errors name a concrete place.
  return RuntimeConfigPaths(std::move(beside));
}

// Collects all missing files instead of stopping at the first. Only existence is checked; content
// errors come to light in the loaders.
std::expected<void, std::vector<std::string>> RuntimeConfigPaths::validate() const {
  std::vector<std::string> missing;
  for (const std::string_view name : kRequiredFiles) {
    const fs::path path = configs_dir_ / name;
    if (!path_exists(path)) {
      missing.push_back(fmt::format("配置文件缺失: {}", path.string()));
    }
  }
  if (!missing.empty()) {
    return std::unexpected(std::move(missing));
  }
  return {};
}

// The error carries the full path, which is why load_yaml_file forwards it untouched and adds the
// file name only to parse errors.
std::expected<std::string, std::string> RuntimeConfigPaths::read_config(std::string_view name) const {
  const fs::path path = configs_dir_ / name;
  auto text = read_utf8_file(path);
  if (!text) {
    return std::unexpected(fmt::format("读取配置 {} 失败: {}", path.string(), text.error()));
  }
  return text;
}

std::expected<std::vector<core::ProcessMapEntry>, std::string> RuntimeConfigPaths::load_process_map() const {
  auto config = load_yaml_file(*this, "process_map.yaml", parse_process_map);
  if (!config) {
    return std::unexpected(config.error());
  }
  common::log::write("[config] 已加载进程映射表: {} 条规则", config->processes.size());
  // The vector is a member of the local result, so it would be copied without the explicit move.
  return std::move(config->processes);
}

std::expected<core::BrowserTitleRulesConfig, std::string> RuntimeConfigPaths::load_browser_title_rules() const {
  auto config = load_yaml_file(*this, "browser_title_rules.yaml", parse_browser_title_rules);
  if (config) {
    common::log::write("[config] 已加载浏览器标题规则: {} 条规则, 适用进程: {}", config->rules.size(),
                       quoted_list(config->applies_to_processes));
  }
  return config;
}

// Entries of all files are appended without looking for duplicates, so a term defined in two files
// appears twice. The standard leaves the listing order open; callers cannot count on which of the
// two comes first.
std::vector<core::DictEntry> RuntimeConfigPaths::load_all_dictionaries() const {
  std::vector<core::DictEntry> entries;
  const fs::path folder = configs_dir_ / "dictionary";
  if (!path_exists(folder)) {
    common::log::write("[config] 词典目录不存在: {}", folder.string());
    return entries;
  }
  std::error_code error;
  // The overloads taking an error code, here and for the increment, report failures through
  // `error` instead of throwing. The `continue` statements below still run the increment, so a
  // skipped file does not hold up the loop.
  fs::directory_iterator listing(folder, error);
  // A folder that cannot be listed counts as empty; an entry that cannot be read ends the listing there.
  for (const fs::directory_iterator end; !error && listing != end; listing.increment(error)) {
    if (!is_dictionary_file(listing->path())) {
      continue;
    }
    const std::string file_name = common::utf8::sanitize(listing->path().filename().string());
    const fs::path path = folder / file_name;
    auto text = read_utf8_file(path);
    if (!text) {
      common::log::write("[config] ⚠ 跳过词典: {}",
                         fmt::format("读取词典 {} 失败: {}", path.string(), text.error()));
      continue;
    }
    auto dictionary = parse_dictionary_file(*text);
    if (!dictionary) {
      common::log::write("[config] ⚠ 跳过词典: {}",
                         fmt::format("解析词典 {} 失败: {}", file_name, dictionary.error()));
      continue;
    }
    common::log::write("[config] 已加载词典 {}: {} 条词条", file_name, dictionary->entries.size());
    entries.insert(entries.end(), std::make_move_iterator(dictionary->entries.begin()),
                   std::make_move_iterator(dictionary->entries.end()));
  }
  common::log::write("[config] 总计加载 {} 条词典词条", entries.size());
  return entries;
}

std::expected<core::ErrorCatalogue, std::string> RuntimeConfigPaths::load_error_codes() const {
  const auto config = load_yaml_file(*this, "error_codes.yaml", parse_error_codes);
  if (!config) {
    return std::unexpected(config.error());
  }
  core::ErrorCatalogue catalogue = build_error_catalogue(*config);
  // The size is that of the finished catalogue, so a code listed twice counts once here: 12 listed
  // codes with one repeated are logged as 11.
  common::log::write("[config] 已加载错误码定义: {} 条 (version={})", catalogue.size(), config->version);
  return catalogue;
}

void log_config_folder_check(const RuntimeConfigPaths& paths) {
  common::log::write("[config] 配置根目录: {}", paths.configs_dir().string());
  const auto checked = paths.validate();
  if (checked) {
    common::log::line("[config] 所有必须配置文件校验通过");
    return;
  }
  for (const std::string& missing : checked.error()) {
    common::log::write("[config] ⚠ {}", missing);
  }
}

}  // namespace talvoro::adapters
