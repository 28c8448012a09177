/*
 * Writes a shell script that acts as the browser, and reads back the files it leaves behind. The
 * constructor makes one folder for the script and another for its records, and the script stores
 * one file per recorded fact. The getters read those files on each call, so they reflect the
 * latest run and give nullopt for a file that does not exist.
 */
#include "support/fake_browser.hpp"

#include <fstream>
#include <sstream>

namespace talvoro::testing {
namespace {

namespace fs = std::filesystem;

// Supplies the script's last lines, which run after the common records are written, so even a
// failing run leaves its arguments and HTML behind.
std::string finish(FakeBrowser::Behaviour behaviour) {
  switch (behaviour) {
    case FakeBrowser::Behaviour::PrintPdf:
      return "printf '%s' '" + std::string(FakeBrowser::kPdf) + "' > \"$pdf\"\n";
    case FakeBrowser::Behaviour::WriteNothing:
      return "exit 3\n";
    case FakeBrowser::Behaviour::WriteEmpty:
      return ": > \"$pdf\"\n";
    case FakeBrowser::Behaviour::Sleep:
      // Writes the pid to a temporary name and renames it, so a reader finds either no file or a
      // complete pid. The final `wait` keeps the script alive beside its child.
      return "sleep 600 &\necho $! > \"$rec/sleeper.tmp\" && mv \"$rec/sleeper.tmp\" \"$rec/sleeper\"\nwait\n";
  }
  return "";
}

std::optional<std::string> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    return std::nullopt;
  }
  std::ostringstream contents;
  contents << in.rdbuf();
  return std::move(contents).str();
}

std::string without_newline(std::string text) {
  while (!text.empty() && text.back() == '\n') {
    text.pop_back();
  }
  return text;
}

}  // namespace

FakeBrowser::FakeBrowser(Behaviour behaviour) {
  fs::create_directory(folder());
  fs::create_directory(dir_.path() / "record");
  const fs::path script = folder() / "google-chrome";
  std::ofstream out(script, std::ios::binary);
  // Empties `argv` first, so a run replaces the previous run's arguments. The record path stands
  // in single quotes, so it must not contain one itself.
  out << "#!/bin/sh\n"
      << "rec='" << (dir_.path() / "record").string() << "'\n"
      << ": > \"$rec/argv\"\n"
      << "for a in \"$@\"; do printf '%s\\n' \"$a\" >> \"$rec/argv\"; done\n"
      << "for a in \"$@\"; do\n"
      << "  case \"$a\" in\n"
      << "    --print-to-pdf=*) pdf=\"${a#--print-to-pdf=}\" ;;\n"
      << "    file://*) html=\"${a#file://}\" ;;\n"
      << "  esac\n"
      << "done\n"
      << "cat \"$html\" > \"$rec/html\"\n"
      << "stat -c %a \"$html\" > \"$rec/html_mode\"\n"
      << "stat -c %a \"$(dirname \"$html\")\" > \"$rec/folder_mode\"\n"
      << finish(behaviour);
  // Closing flushes the script and ends the write access; Linux refuses to execute a file that is
  // still open for writing.
  out.close();
  fs::permissions(script, fs::perms::owner_all);
}

std::optional<std::string> FakeBrowser::record(std::string_view name) const {
  return read_file(dir_.path() / "record" / name);
}

std::vector<std::string> FakeBrowser::arguments() const {
  std::vector<std::string> lines;
  std::istringstream in(record("argv").value_or(""));
  for (std::string line; std::getline(in, line);) {
    lines.push_back(line);
  }
  return lines;
}

std::optional<std::string> FakeBrowser::html() const { return record("html"); }

std::optional<std::string> FakeBrowser::html_mode() const {
  auto mode = record("html_mode");
  return mode ? std::optional(without_newline(*mode)) : std::nullopt;
}

std::optional<std::string> FakeBrowser::folder_mode() const {
  auto mode = record("folder_mode");
  return mode ? std::optional(without_newline(*mode)) : std::nullopt;
}

std::optional<pid_t> FakeBrowser::sleeper() const {
  const auto pid = record("sleeper");
  if (!pid || pid->empty()) {
    return std::nullopt;
  }
  // `stol` stops at the newline that `echo` wrote after the number.
  return static_cast<pid_t>(std::stol(*pid));
}

bool process_ended(pid_t pid) {
  const auto stat = read_file(fs::path("/proc") / std::to_string(pid) / "stat");
  if (!stat) {
    return true;
  }
  // The state follows the command name in parentheses, which may itself hold spaces.
  const std::size_t close = stat->rfind(')');
  // Searches from the right, as the name may contain a parenthesis too. In "42 (sleep) Z 1" the
  // last one is at index 9, so the state is at 11.
  return close != std::string::npos && close + 2 < stat->size() && (*stat)[close + 2] == 'Z';
}

}  // namespace talvoro::testing
