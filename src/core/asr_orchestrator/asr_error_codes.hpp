#pragma once

// Recognition error codes inside error texts. A registered code is exactly "ERR_ASR_" or "ERR_SEC_"
// followed by three ASCII digits; failed recognitions carry one in square brackets ("[ERR_ASR_009]").
// Hard codes (see `AsrOrchestrator::is_hard_error`) end a recognition without reconnect or fallback.

#include <optional>
#include <string>
#include <string_view>

namespace talvoro::core {

// The code a server sends when its message names none, and the code of an unreadable message.
inline constexpr std::string_view kAsrProtocolErrorCode = "ERR_ASR_009";

// Whether `text` is exactly a registered code (no trimming).
bool is_registered_error_code(std::string_view text);

// The text trimmed of white space when that is a registered code, else none.
std::optional<std::string> safe_registered_error_code(std::optional<std::string_view> text);

// The text trimmed of white space when that is a registered code, else "unregistered". For codes that
// arrive from the service, before they go into logs, statistics or error texts.
std::string safe_stream_error_code_label(std::string_view text);

// The first registered code inside a longer text, else "unknown". Only the first occurrence of
// "ERR_ASR_" is examined, then the first of "ERR_SEC_".
std::string classify_error_code_label(std::string_view text);

}  // namespace talvoro::core
