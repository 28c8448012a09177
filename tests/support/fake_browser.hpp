#pragma once

// A stand-in for the headless browser that prints artifacts to PDF: a script named "google-chrome"
// alone in a folder (put that folder on the search path), which records the arguments it was started
// with, what the HTML file held and the modes of that file and its folder, and then prints a PDF,
// writes nothing, writes an empty file or sleeps (starting a `sleep` of its own, to show that a kill
// reaches its whole process group).

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

#include "support/temp_dir.hpp"

namespace talvoro::testing {

class FakeBrowser {
 public:
  enum class Behaviour { PrintPdf, WriteNothing, WriteEmpty, Sleep };
  static constexpr std::string_view kPdf = "%PDF-1.4 fake browser";

  explicit FakeBrowser(Behaviour behaviour = Behaviour::PrintPdf);

  // The folder holding only the script.
  std::filesystem::path folder() const { return dir_.path() / "bin"; }

  // Of its last run; empty before it ran.
  std::vector<std::string> arguments() const;
  std::optional<std::string> html() const;
  std::optional<std::string> html_mode() const;    // octal, as "600"
  std::optional<std::string> folder_mode() const;  // of the HTML's folder
  // Sleep: the `sleep` it started, once it has.
  std::optional<pid_t> sleeper() const;

 private:
  std::optional<std::string> record(std::string_view name) const;

  TempDir dir_;
};

// Whether `pid` has ended (gone, or a zombie nobody reaped yet).
bool process_ended(pid_t pid);

}  // namespace talvoro::testing
