/*
 * Decides what an instruction refers to, mostly by looking for fixed words in it. Baselines taken
 * here carry a zero clipboard counter, so two such counters compare equal and the words decide. A
 * fingerprint pairs a fresh nonce with a digest over nonce and text; checking a text later means
 * hashing it again with the stored nonce.
 */
#include "core/context_capture_service/local_context_capture_service.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <span>

#include "common/ids.hpp"
#include "common/log.hpp"
#include "common/unicode_case.hpp"
#include "common/utf8.hpp"
#include "common/siphash.hpp"

namespace talvoro::core {
namespace {

constexpr std::array<std::string_view, 7> kClipboardWords = {"剪贴板", "刚复制", "复制的", "刚才复制",
                                                             "我复制的", "粘贴板", "剪切板"};
constexpr std::array<std::string_view, 7> kSelectionWords = {"选中", "选中的", "这段", "这个",
                                                             "这篇", "这句", "这部分"};
// Short instructions that can only mean the selected text.
constexpr std::array<std::string_view, 7> kSelectionInstructions = {
    "翻译一下", "总结一下", "解释一下", "润色一下", "改短一点", "翻译成英文", "改得礼貌一点"};

bool contains_any(std::string_view text, std::span<const std::string_view> words) {
  return std::ranges::any_of(words, [&](std::string_view word) { return text.find(word) != std::string_view::npos; });
}

}  // namespace

ContextBaseline LocalContextCaptureService::snapshot_baseline(std::string_view trace_id) const {
  const auto since_epoch = clock_.now().time_since_epoch();
  return ContextBaseline{std::string(trace_id),
                         std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count(), 0};
}

ContextSource LocalContextCaptureService::decide_context(std::uint32_t baseline_sequence,
                                                         std::uint32_t current_sequence,
                                                         std::string_view instruction) const {
  // Tests for difference and not for growth, so a counter that wrapped round still counts as a
  // change.
  if (baseline_sequence != current_sequence) {
    return ContextSource::Clipboard;
  }
  const std::string lowered = common::unicode::to_lower(instruction);
  // Clipboard words are tried before selection words: "翻译这段刚复制的" holds both "这段" and "刚复制" and
  // answers Clipboard.
  if (contains_any(lowered, kClipboardWords)) {
    return ContextSource::Clipboard;
  }
  if (contains_any(lowered, kSelectionWords)) {
    return ContextSource::Selection;
  }
  // Compared as a whole, unlike the lists above: " 翻译一下 " matches once trimmed, "翻译一下 hello" does
  // not and ends as None.
  if (std::ranges::find(kSelectionInstructions, common::utf8::trim(lowered)) != kSelectionInstructions.end()) {
    return ContextSource::Selection;
  }
  return ContextSource::None;
}

std::optional<std::string> LocalContextCaptureService::capture_selected_text() const {
  common::log::write("[selection] 剪贴板含无法安全备份的格式 ({})，放弃 Ctrl+C 选区采集", "non-windows platform");
  return std::nullopt;
}

std::uint64_t LocalContextCaptureService::digest_selection(std::string_view text, std::string_view nonce) const {
  std::string stream;
  stream.reserve(nonce.size() + text.size() + 2);
  stream.append(nonce);
  // The byte 0xFF never occurs in UTF-8, so it marks where the nonce ends: "ab" with "c" and "a"
  // with "bc" give different streams.
  stream.push_back('\xFF');
  stream.append(text);
  stream.push_back('\xFF');
  return common::siphash::hash(1, 3, 0, 0, stream);
}

SelectionFingerprint LocalContextCaptureService::fingerprint_selection(std::string_view selected_text) const {
  std::string nonce = common::new_uuid_v4();
  // Computed before the return statement, which moves the nonce away.
  const std::uint64_t digest = digest_selection(selected_text, nonce);
  return SelectionFingerprint{std::move(nonce), common::utf8::char_count(selected_text), digest};
}

}  // namespace talvoro::core
