#pragma once

#include "common/clock.hpp"
#include "core/context_capture_service/context_capture_service.hpp"

namespace talvoro::core {

// Context capture on a platform without a clipboard change counter and without a safe way to copy the
// selection: both counters are 0, and the selected text is never captured.
class LocalContextCaptureService final : public ContextCaptureService {
 public:
  explicit LocalContextCaptureService(const common::Clock& clock = common::system_clock()) : clock_(clock) {}

  ContextBaseline snapshot_baseline(std::string_view trace_id) const override;
  ContextSource decide_context(std::uint32_t baseline_sequence, std::uint32_t current_sequence,
                               std::string_view instruction) const override;
  std::optional<std::string> capture_selected_text() const override;
  // SipHash-1-3 with zero keys over the nonce, 0xFF, the text, 0xFF.
  std::uint64_t digest_selection(std::string_view text, std::string_view nonce) const override;
  SelectionFingerprint fingerprint_selection(std::string_view selected_text) const override;

 private:
  const common::Clock& clock_;
};

}  // namespace talvoro::core
