/*
 * Checks the conversions that take task data out of its own types. A table drives intent contracts
 * through to_request_mapping and compares the request words that come back. The other tests turn
 * material kinds into wire names and a full task into its safe form, which keeps counts and
 * diagnostics but puts fixed wording in place of the title. Each test builds its own objects, so
 * none depends on another having run.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/help_me_do_task_manager/help_me_do_task.hpp"
#include "core/local_intent_router/intent_contract.hpp"

namespace talvoro::core {
namespace {

TEST(HelpMeDoIntentContract, RequestMappingFollowsIntentMaterialAndOutput) {
  struct Case {
    IntentKind intent;
    MaterialKind material;
    CapabilityKind capability;
    OutputKind output;
    std::string request_type;
    std::string preferred_result;
  };
  // Rows two to four show that either an Image material or an ImageAnalysis capability makes
  // Explain an image_analyze request; with neither it stays text_generate. The last two rows have
  // MemoryRecord and File output, and both map to text as the preferred result.
  const Case cases[] = {
      {IntentKind::Translate, MaterialKind::SelectedText, CapabilityKind::Text, OutputKind::Text, "text_generate", "text"},
      {IntentKind::Explain, MaterialKind::Image, CapabilityKind::Text, OutputKind::Text, "image_analyze", "text"},
      {IntentKind::Explain, MaterialKind::AsrText, CapabilityKind::ImageAnalysis, OutputKind::Text, "image_analyze", "text"},
      {IntentKind::Explain, MaterialKind::AsrText, CapabilityKind::Text, OutputKind::Text, "text_generate", "text"},
      {IntentKind::GenerateImage, MaterialKind::AsrText, CapabilityKind::ImageCreation, OutputKind::Image, "image_generate", "image"},
      {IntentKind::EditImage, MaterialKind::Image, CapabilityKind::ImageCreation, OutputKind::Image, "image_edit", "image"},
      {IntentKind::ReviewCode, MaterialKind::Code, CapabilityKind::CodeReview, OutputKind::Review, "code_review", "review"},
      {IntentKind::Search, MaterialKind::AsrText, CapabilityKind::WebSearch, OutputKind::Text, "search", "text"},
      {IntentKind::Remember, MaterialKind::AsrText, CapabilityKind::Memory, OutputKind::MemoryRecord, "text_generate", "text"},
      {IntentKind::Ambiguous, MaterialKind::AsrText, CapabilityKind::None, OutputKind::File, "text_generate", "text"},
  };
  for (const auto& c : cases) {
    HelpMeDoIntentContract contract;
    contract.intent = c.intent;
    contract.primary_material = c.material;
    contract.capability = c.capability;
    contract.output = c.output;
    contract.confidence = Confidence::Medium;
    contract.reasons = {"rule matched"};
    const auto mapping = contract.to_request_mapping();
    EXPECT_EQ(mapping.request_type, c.request_type) << common::variant_name(c.intent);
    EXPECT_EQ(mapping.preferred_result, c.preferred_result) << common::variant_name(c.intent);
    EXPECT_EQ(mapping.route_confidence, "medium");
    EXPECT_EQ(mapping.route_reasons, std::vector<std::string>{"rule matched"});
  }
}

TEST(HelpMeDoTaskRecords, MaterialLabelsAreWireNamesInOrder) {
  // The extra parentheses around the expected vector keep the macro from splitting it at its
  // commas.
  EXPECT_EQ(help_me_do_task_manager::material_kinds_labels(
                {MaterialKind::ActiveWindowScreenshot, MaterialKind::AsrText, MaterialKind::RecentResult}),
            (std::vector<std::string>{"active_window_screenshot", "asr_text", "recent_result"}));
}

TEST(HelpMeDoTaskRecords, SafeTaskKeepsCountsButNeverTheAnswerOrInstruction) {
  HelpMeDoTask task;
  task.task_id = "hmd-task-1";
  task.trace_id = "trace-1";
  task.title = "把这段翻译成英文";
  task.instruction = "把这段翻译成英文";
  task.status = HelpMeDoTaskStatus::Succeeded;
  task.result = "你好世界";
  // 99 disagrees with the four-character result, so the check for 4 shows which source was used.
  // The text takes 12 bytes in UTF-8, so a byte count would fail as well.
  task.result_chars = 99;
  task.provider = "qwen";
  task.diagnostics = HelpMeDoTaskDiagnostics{};
  task.diagnostics->intent = "translate";
  task.diagnostics->execution_path = "text_generate";
  task.diagnostics->needs_card = true;
  task.diagnostics->raw_asr = "把这段翻译成英文";

  const auto safe = SafeHelpMeDoTask::from(task);
  EXPECT_EQ(safe.title, "语音助手任务");
  EXPECT_TRUE(safe.has_result);
  EXPECT_EQ(safe.result_chars, 4U);  // the kept text's characters win over a stored count
  EXPECT_EQ(safe.provider, "qwen");
  // Stops the test when diagnostics are absent, since the next lines dereference them.
  ASSERT_TRUE(safe.diagnostics);
  EXPECT_EQ(safe.diagnostics->intent, "translate");
  EXPECT_EQ(safe.diagnostics->execution_path, "text_generate");
  EXPECT_TRUE(safe.diagnostics->needs_card);

  // With the text gone the stored 99 is used; with that gone too, the count is empty rather than
  // zero and has_result turns false.
  task.result.reset();
  EXPECT_EQ(SafeHelpMeDoTask::from(task).result_chars, 99U);
  task.result_chars.reset();
  task.diagnostics.reset();
  const auto bare = SafeHelpMeDoTask::from(task);
  EXPECT_FALSE(bare.has_result);
  EXPECT_EQ(bare.result_chars, std::nullopt);
  EXPECT_EQ(bare.diagnostics, std::nullopt);
}

}  // namespace
}  // namespace talvoro::core
