#pragma once

// Prints an HTML artifact to PDF with a headless browser: the program "google-chrome" from the
// executable search path, started in a process group of its own and given at most 30 s. The HTML and
// the PDF live in a folder only this user can enter, made afresh for each render and removed
// afterwards, so another local user can neither plant a link where we write nor swap the PDF we read.

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "common/clock.hpp"
#include "common/enum_words.hpp"
#include "common/environment.hpp"

namespace talvoro::app::commands {

enum class RenderError : std::uint8_t {
  Failed,   // no browser, it could not be started or watched, or it left no PDF
  Timeout,  // it ran past its time and was killed with its whole group
};

struct PdfRenderSetup {
  // "PATH", for finding the browser; the process's own environment.
  common::EnvLookup env = common::process_environment();
  // Where the private folder is made; empty: the system's temporary folder.
  std::filesystem::path temp_root{};
  const common::Clock* clock = &common::system_clock();
  std::function<void(std::chrono::milliseconds)> sleep{};  // empty: a real sleep
  std::chrono::milliseconds poll_interval{50};
  // The browser is killed once the elapsed whole seconds exceed this.
  std::chrono::seconds time_limit{29};
};

// The PDF's bytes. Blocks while the browser runs: call it on the blocking pool.
std::expected<std::string, RenderError> render_html_to_pdf_via_browser(std::string_view html,
                                                                       const PdfRenderSetup& setup = {});

// The base name of one render's two files: "talvoro-artifact-{pid}-{nanoseconds since the epoch}",
// the time 0 before the epoch.
std::string render_base_name(const common::Clock& clock);

// The name under which the HTML is saved when rendering fails: everything from the last "." replaced
// by ".html", or ".html" appended to a name without one.
std::string swap_ext_to_html(std::string_view name);

}  // namespace talvoro::app::commands

template <>
struct talvoro::common::EnumWords<talvoro::app::commands::RenderError> {
  static constexpr std::array<std::string_view, 2> words{"render_failed", "render_timeout"};
  static constexpr std::array<std::string_view, 2> names{"Failed", "Timeout"};
};
