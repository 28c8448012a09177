#pragma once

// Builds the generated application context on a thread of its own, named "talvoro-context", with a
// stack of 8 MiB, and waits for it. Nothing else runs on that thread.

#include <cstddef>
#include <expected>
#include <functional>
#include <string>

#include "framework/context.hpp"

namespace talvoro::main {

inline constexpr std::size_t kContextThreadStack = 8 * 1024 * 1024;

using ContextFactory = std::function<std::expected<framework::Context, std::string>()>;

struct ContextThreadFailure {
  enum class Kind { ThreadNotCreated, CreationFailed };
  Kind kind;
  std::string detail;  // the system error, or what the creation reported
};

std::expected<framework::Context, ContextThreadFailure> build_context_on_thread(const ContextFactory& factory);

}  // namespace talvoro::main
