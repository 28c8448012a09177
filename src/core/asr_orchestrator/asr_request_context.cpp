/*
 * Fills in the context of a translation recording; "en" leaves both flags false, "EN" or an empty
 * language sets both.
 */
#include "core/asr_orchestrator/asr_request_context.hpp"

namespace talvoro::core {

AsrRequestContext AsrRequestContext::translation(std::string_view source_language) {
  const bool other_language = source_language != "zh" && source_language != "en";
  return AsrRequestContext{std::string(source_language), "translation", other_language, other_language};
}

}  // namespace talvoro::core
