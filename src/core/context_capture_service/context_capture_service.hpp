#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace talvoro::core {

// What was around when a recording started; the runtime keeps at most one.
struct ContextBaseline {
  std::string trace_id{};
  std::int64_t captured_at_ms = 0;          // wall clock, milliseconds since the Unix epoch, UTC
  std::uint32_t clipboard_sequence = 0;     // clipboard change counter; always 0 on this platform

  bool operator==(const ContextBaseline&) const = default;
};

// What a help-me-do instruction refers to.
enum class ContextSource : std::uint8_t { Clipboard = 0, Selection = 1, None = 2 };

// Identifies a selected text without keeping it, so that a later replace can check it is the same.
struct SelectionFingerprint {
  std::string nonce{};  // a fresh version-4 UUID
  std::uint64_t char_count = 0;
  std::uint64_t digest = 0;

  bool operator==(const SelectionFingerprint&) const = default;
};

class ContextCaptureService {
 public:
  virtual ~ContextCaptureService() = default;

  virtual ContextBaseline snapshot_baseline(std::string_view trace_id) const = 0;

  // Clipboard when the two counters differ; otherwise the instruction's keywords decide.
  virtual ContextSource decide_context(std::uint32_t baseline_sequence, std::uint32_t current_sequence,
                                       std::string_view instruction) const = 0;

  // The selected text of the focused application; none on this platform.
  virtual std::optional<std::string> capture_selected_text() const = 0;

  // 64-bit digest of the nonce followed by the text.
  virtual std::uint64_t digest_selection(std::string_view text, std::string_view nonce) const = 0;

  // A fingerprint with a fresh nonce.
  virtual SelectionFingerprint fingerprint_selection(std::string_view selected_text) const = 0;
};

}  // namespace talvoro::core
