#pragma once

// The application context the framework starts with: identity, the main window's configuration, the
// build mode, the deep-link scheme, the updater's endpoint and key, the default window icon, the
// window permissions and the embedded pages. Built once at start-up and never changed.

#include <expected>
#include <string>

#include "app/context/context_settings.hpp"
#include "framework/context.hpp"

namespace talvoro::app::context {

// The main window as the context describes it: "main", index.html, 1180 × 820 and no smaller, hidden.
framework::WindowOptions main_window_options();

// Fails when the fixed data does not parse (the version, the development server's address, a label
// or URL pattern): a build defect, which ends the start-up.
std::expected<framework::Context, std::string> build_generated_context(const ContextSettings& settings);

// The 256 × 256 RGBA icon built into the program.
std::shared_ptr<const framework::RgbaImage> default_window_icon();

}  // namespace talvoro::app::context
