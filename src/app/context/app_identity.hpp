#pragma once

// The application's identity, declared once: the generated context and the read model's version both
// read it from here.

#include <string_view>

namespace talvoro::app::context {

inline constexpr std::string_view kProductName = "TALVORO";
inline constexpr std::string_view kVersion = "0.2.8";
inline constexpr std::string_view kBundleIdentifier = "com.quenmarlow.cn";
inline constexpr std::string_view kPackageName = "dictavo";
inline constexpr std::string_view kPackageDescription = "AI 语音输入桌面端核心";
inline constexpr std::string_view kDeepLinkScheme = "talvoro";
inline constexpr std::string_view kUpdaterManifestPath = "/releases/latest.json";

}  // namespace talvoro::app::context
