/*
 * Reduces a finished contract to the strings a help-me-do request carries. Two switches choose the
 * request type and the preferred result, and to_request_mapping joins them with the confidence
 * word and a copy of the reasons.
 */
#include "core/local_intent_router/intent_contract.hpp"

namespace talvoro::core {
namespace {

std::string_view request_type_for(const HelpMeDoIntentContract& contract) {
  switch (contract.intent) {
    // Explain is split by what is being explained: an Image primary material or the ImageAnalysis
    // capability is each enough for "image_analyze".
    case IntentKind::Explain:
      return contract.primary_material == MaterialKind::Image || contract.capability == CapabilityKind::ImageAnalysis
                 ? "image_analyze"
                 : "text_generate";
    case IntentKind::GenerateImage:
      return "image_generate";
    case IntentKind::EditImage:
      return "image_edit";
    case IntentKind::ReviewCode:
      return "code_review";
    case IntentKind::Search:
      return "search";
    default:
      return "text_generate";
  }
}

std::string_view preferred_result_for(OutputKind output) {
  switch (output) {
    case OutputKind::Image:
      return "image";
    case OutputKind::Review:
      return "review";
    // File and MemoryRecord have no result word of their own and are sent as "text".
    default:
      return "text";
  }
}

}  // namespace

HelpMeDoRequestMapping HelpMeDoIntentContract::to_request_mapping() const {
  return HelpMeDoRequestMapping{std::string(request_type_for(*this)), std::string(common::to_word(confidence)),
                                reasons, std::string(preferred_result_for(output))};
}

}  // namespace talvoro::core
