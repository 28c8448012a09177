/*
 * Holds one routing decision as a plain value: what was asked, which materials it needs and has,
 * and what should happen next, together with the smaller mapping that goes into a request. The
 * router fills a contract in one go, and to_request_mapping later reads it without changing it. A
 * default-built contract asks for clarification, so a value nobody filled does not read as
 * permission to execute. The word tables at the end list their entries in enumerator order, so
 * adding or moving an enumerator means the same change in both of its arrays.
 */
#pragma once

// The local intent gate's answer for one help-me-do instruction. The variant names are the display
// names of the reason chain; the words are the wire names of diagnostics and logs.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/enum_words.hpp"

namespace talvoro::core {

// Names the rule set that produced a contract; written into every contract and task diagnostics.
inline constexpr std::string_view kHelpMeDoContractId = "hmd_route_v1_local_gate_2026_05_02";

// Unknown and Ambiguous lead to a clarification at any confidence; the router clarifies the other
// intents only at Low.
enum class IntentKind : std::uint8_t {
  Translate,
  Summarize,
  Explain,
  GenerateText,
  GenerateImage,
  EditImage,
  ReviewCode,
  Search,
  Remember,
  Recall,
  FileWork,
  ToolQuery,
  Unknown,
  Ambiguous,
};

// Low makes the router ask back instead of acting. Medium takes the same branches as High, so the
// difference between those two is only reported.
enum class Confidence : std::uint8_t { High, Medium, Low };

enum class MaterialKind : std::uint8_t {
  AsrText,  // the spoken instruction itself
  SelectedText,
  ClipboardText,
  Image,
  ScreenshotRegion,
  ActiveWindowScreenshot,
  File,
  Code,
  Memory,
  RecentResult,
};

// The capability a rule believes the instruction needs; never serialised.
enum class CapabilityKind : std::uint8_t { Text, ImageAnalysis, ImageCreation, CodeReview, WebSearch, Memory, None };

enum class OutputKind : std::uint8_t { Text, Image, File, Review, MemoryRecord };

// Derived by the router from the intent and the capability. NotIntegrated usually ends in a local
// placeholder, but an image edit that lacks its image asks for the image first.
enum class CapabilityStatus : std::uint8_t { Available, NotIntegrated, Unsupported, Unknown };

// Set together with ExecutionPath. In the router's pairs, Execute is the one state with two
// possible paths, TextGenerate and Search.
enum class DecisionState : std::uint8_t { Execute, NeedsMaterial, Placeholder, Clarify, Unsupported };

enum class ExecutionPath : std::uint8_t {
  TextGenerate,
  Search,
  LocalPlaceholder,
  ProxyUnsupportedFallback,
  Clarify,
  NeedsMaterial,
  Unsupported,
};

// What the help-me-do request carries, derived from a contract.
struct HelpMeDoRequestMapping {
  std::string request_type{};  // "text_generate", "image_analyze", "image_generate", "image_edit", "code_review", "search"
  std::string route_confidence{};  // the confidence's wire name
  std::vector<std::string> route_reasons{};
  std::string preferred_result{};  // "text", "image" or "review"

  // Memberwise, so route_reasons must match in order as well as in content.
  bool operator==(const HelpMeDoRequestMapping&) const = default;
};

// The router keeps three rules between these fields: missing_materials follows from the two lists
// before it, the decision and the path are set as a pair, and clarification_question is present
// exactly when needs_clarification is true.
struct HelpMeDoIntentContract {
  IntentKind intent = IntentKind::Unknown;
  Confidence confidence = Confidence::Low;
  MaterialKind primary_material = MaterialKind::AsrText;
  std::vector<MaterialKind> required_materials{};
  std::vector<MaterialKind> available_materials{};
  // The required entries that are absent from available_materials, in required order. Required
  // [Image] with nothing available gives [Image]; required and available both [AsrText] gives an
  // empty list.
  std::vector<MaterialKind> missing_materials{};
  CapabilityKind capability = CapabilityKind::None;
  OutputKind output = OutputKind::Text;
  CapabilityStatus capability_status = CapabilityStatus::Unknown;
  DecisionState decision_state = DecisionState::Clarify;
  ExecutionPath execution_path = ExecutionPath::Clarify;
  bool needs_card = false;
  bool needs_clarification = false;
  std::optional<std::string> clarification_question{};
  // Comes from the matched rule, not from the decision, so a contract that asks for clarification
  // can still leave it empty.
  std::optional<std::string> user_message{};
  // The router puts exactly one entry here, the matched rule's reason, and to_request_mapping
  // copies the list into route_reasons.
  std::vector<std::string> reasons{};
  // A trace of eleven lines from the router, with the matched rule's reason third. It stays in the
  // contract and is not part of the request mapping.
  std::vector<std::string> reason_chain{};
  std::string contract_id{};  // kHelpMeDoContractId

  HelpMeDoRequestMapping to_request_mapping() const;

  bool operator==(const HelpMeDoIntentContract&) const = default;
};

}  // namespace talvoro::core

template <>
struct talvoro::common::EnumWords<talvoro::core::IntentKind> {
  // Value 10, FileWork, has "file_work" at index 10. Too many entries fail to compile, but too few
  // leave empty strings at the end without an error.
  static constexpr std::array<std::string_view, 14> words{
      "translate", "summarize", "explain",   "generate_text", "generate_image", "edit_image", "review_code",
      "search",    "remember",  "recall",    "file_work",     "tool_query",     "unknown",    "ambiguous"};
  static constexpr std::array<std::string_view, 14> names{
      "Translate", "Summarize", "Explain",  "GenerateText", "GenerateImage", "EditImage", "ReviewCode",
      "Search",    "Remember",  "Recall",   "FileWork",     "ToolQuery",     "Unknown",   "Ambiguous"};
};

template <>
struct talvoro::common::EnumWords<talvoro::core::Confidence> {
  static constexpr std::array<std::string_view, 3> words{"high", "medium", "low"};
  // The reason chain prints the confidence by its word and the intent by its name, as in
  // "intent=Search confidence=high".
  static constexpr std::array<std::string_view, 3> names{"High", "Medium", "Low"};
};

template <>
struct talvoro::common::EnumWords<talvoro::core::MaterialKind> {
  static constexpr std::array<std::string_view, 10> words{
      "asr_text", "selected_text", "clipboard_text", "image",  "screenshot_region", "active_window_screenshot",
      "file",     "code",          "memory",         "recent_result"};
  // These names fill the bracketed material lists of the reason chain, for example "[AsrText]".
  static constexpr std::array<std::string_view, 10> names{
      "AsrText", "SelectedText", "ClipboardText", "Image",  "ScreenshotRegion", "ActiveWindowScreenshot",
      "File",    "Code",         "Memory",        "RecentResult"};
};

template <>
struct talvoro::common::EnumWords<talvoro::core::OutputKind> {
  static constexpr std::array<std::string_view, 5> words{"text", "image", "file", "review", "memory_record"};
  static constexpr std::array<std::string_view, 5> names{"Text", "Image", "File", "Review", "MemoryRecord"};
};

template <>
struct talvoro::common::EnumWords<talvoro::core::CapabilityStatus> {
  static constexpr std::array<std::string_view, 4> words{"available", "not_integrated", "unsupported", "unknown"};
  static constexpr std::array<std::string_view, 4> names{"Available", "NotIntegrated", "Unsupported", "Unknown"};
};

template <>
struct talvoro::common::EnumWords<talvoro::core::DecisionState> {
  static constexpr std::array<std::string_view, 5> words{"execute", "needs_material", "placeholder", "clarify",
                                                         "unsupported"};
  static constexpr std::array<std::string_view, 5> names{"Execute", "NeedsMaterial", "Placeholder", "Clarify",
                                                         "Unsupported"};
};

template <>
struct talvoro::common::EnumWords<talvoro::core::ExecutionPath> {
  static constexpr std::array<std::string_view, 7> words{"text_generate", "search",        "local_placeholder",
                                                         "proxy_unsupported_fallback", "clarify", "needs_material",
                                                         "unsupported"};
  static constexpr std::array<std::string_view, 7> names{"TextGenerate", "Search",         "LocalPlaceholder",
                                                         "ProxyUnsupportedFallback", "Clarify", "NeedsMaterial",
                                                         "Unsupported"};
};
