/*
 * Runs instructions through LocalIntentRouter and checks the contract that comes back. A large
 * table holds the expected outcome for each instruction, grouped by the numbered rule it should
 * reach, with near misses that must fall through to a later rule. The same loop turns each
 * contract into a request mapping, so routing and mapping are checked together. Smaller tests then
 * pin what the table leaves out: the reason chain, the messages to the user, the clarifying
 * question and the primary, required and available materials. The router is given nothing but the
 * text, so every expectation follows from wording alone.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/local_intent_router/local_intent_router.hpp"

namespace talvoro::core {
namespace {

// The rows below are filled by position, so the order of these members must match them; a member
// added in the middle shifts every value after it.
struct GateCase {
  std::string instruction;
  std::string reason;  // the matched rule's reason line
  IntentKind intent;
  Confidence confidence;
  // What the instruction needs but does not bring along. The instruction text itself is at hand,
  // so rows that rest on it alone are empty here.
  std::vector<MaterialKind> missing;
  CapabilityStatus status;
  // Does not follow from the status alone. A missing image or clipboard text gives NeedsMaterial,
  // even for EditImage, which is not integrated. ReviewCode and Recall are Placeholder although
  // their material is missing too, and a missing selection still gives Execute.
  DecisionState decision;
  ExecutionPath path;
  // False in the table only for rows that run as TextGenerate with nothing missing. The bare
  // phrase for translating means the selection and gets a card; with a polite word in front it
  // does not.
  bool card;
  std::string request_type;
  std::string preferred_result;
};

constexpr auto kAsr = MaterialKind::AsrText;
constexpr auto kAvailable = CapabilityStatus::Available;
constexpr auto kNotIntegrated = CapabilityStatus::NotIntegrated;

const std::string kFallback = "未命中高置信特殊能力，回退为文本生成/整理";
const std::string kPromptWriting = "命中图片/海报提示词写作规则，保持 text_generate，不触发截图或生图";

TEST(LocalIntentRouter, InstructionsMapToRuleIntentPathCardAndRequest) {
  using enum IntentKind;
  using C = Confidence;
  using D = DecisionState;
  using P = ExecutionPath;
  // Near misses sit beside the matches. The text research: x contains search: but not at its
  // start, so it falls back. Asking for a poster is GenerateImage, while asking for a prompt for
  // one stays text. A colour question is Explain with a picture word and Ambiguous without. The
  // first rule that matches decides, so a keyword added to an early rule can take rows away from a
  // later one.
  const std::vector<GateCase> cases = {
      // rule 1: a review word and a code word; capitals only through the lower-cased test
      {"帮我review一下当前代码", "命中代码审核 / review 当前改动规则", ReviewCode, C::High, {MaterialKind::Code},
       kNotIntegrated, D::Placeholder, P::LocalPlaceholder, true, "code_review", "review"},
      {"REVIEW 代码", "命中代码审核 / review 当前改动规则", ReviewCode, C::High, {MaterialKind::Code}, kNotIntegrated,
       D::Placeholder, P::LocalPlaceholder, true, "code_review", "review"},
      {"检查一下这个项目", "命中代码审核 / review 当前改动规则", ReviewCode, C::High, {MaterialKind::Code},
       kNotIntegrated, D::Placeholder, P::LocalPlaceholder, true, "code_review", "review"},
      // a review word without a code word falls through
      {"帮我 review 这篇文章", kFallback, GenerateText, C::Medium, {}, kAvailable, D::Execute, P::TextGenerate, false,
       "text_generate", "text"},
      // rules 2 and 3
      {"帮我回忆一下上周的会", "命中记忆读取/回忆规则", Recall, C::High, {MaterialKind::Memory}, kNotIntegrated,
       D::Placeholder, P::LocalPlaceholder, true, "text_generate", "text"},
      {"帮我记住明天交报告", "命中记忆/记录规则", Remember, C::High, {}, kNotIntegrated, D::Placeholder,
       P::LocalPlaceholder, true, "text_generate", "text"},
      // rule 4: the prefix test on the lower-cased text, with either colon
      {"Search: 明天天气", "命中 HelpMeDo 搜索触发词", Search, C::High, {}, kAvailable, D::Execute, P::Search, true,
       "search", "text"},
      {"search：明天天气", "命中 HelpMeDo 搜索触发词", Search, C::High, {}, kAvailable, D::Execute, P::Search, true,
       "search", "text"},
      {"帮我查一下汇率", "命中 HelpMeDo 搜索触发词", Search, C::High, {}, kAvailable, D::Execute, P::Search, true,
       "search", "text"},
      {"research: x", kFallback, GenerateText, C::Medium, {}, kAvailable, D::Execute, P::TextGenerate, false,
       "text_generate", "text"},
      // rule 5: file extensions are case-sensitive
      {"打开 report.png", "命中打开/查看图片文件规则，当前按图片理解占位处理", Explain, C::High, {MaterialKind::Image},
       kAvailable, D::NeedsMaterial, P::NeedsMaterial, true, "image_analyze", "text"},
      {"查看图片", "命中打开/查看图片文件规则，当前按图片理解占位处理", Explain, C::High, {MaterialKind::Image},
       kAvailable, D::NeedsMaterial, P::NeedsMaterial, true, "image_analyze", "text"},
      {"打开 REPORT.PNG", kFallback, GenerateText, C::Medium, {}, kAvailable, D::Execute, P::TextGenerate, false,
       "text_generate", "text"},
      // rule 6: strong edit action High, soft edit word Medium
      {"把这张图的背景换成白色", "命中图片编辑规则", EditImage, C::High, {MaterialKind::Image}, kNotIntegrated,
       D::NeedsMaterial, P::NeedsMaterial, true, "image_edit", "image"},
      {"把这张图美化一下", "命中图片编辑规则", EditImage, C::Medium, {MaterialKind::Image}, kNotIntegrated,
       D::NeedsMaterial, P::NeedsMaterial, true, "image_edit", "image"},
      // rule 7 against prompt writing (rule 14)
      {"帮我生成一张海报", "命中文本生图规则，且不是提示词写作", GenerateImage, C::High, {}, kNotIntegrated,
       D::Placeholder, P::LocalPlaceholder, true, "image_generate", "image"},
      {"生成一张海报的提示词", kPromptWriting, GenerateText, C::High, {}, kAvailable, D::Execute, P::TextGenerate,
       false, "text_generate", "text"},
      {"写一个生图提示词", kPromptWriting, GenerateText, C::High, {}, kAvailable, D::Execute, P::TextGenerate, false,
       "text_generate", "text"},
      // rule 8 and rule 9
      {"看看这张图是什么颜色", "命中明确图片理解规则", Explain, C::High, {MaterialKind::Image}, kAvailable,
       D::NeedsMaterial, P::NeedsMaterial, true, "image_analyze", "text"},
      {"天空是什么颜色", "表达包含颜色询问但缺少明确图片锚点，进入轻确认", Ambiguous, C::Low, {},
       CapabilityStatus::Unknown, D::Clarify, P::Clarify, true, "text_generate", "text"},
      // rules 10 to 13 by material: the bare phrase is the selection, clipboard words need material
      {"翻译一下", "命中翻译规则", Translate, C::High, {MaterialKind::SelectedText}, kAvailable, D::Execute,
       P::TextGenerate, true, "text_generate", "text"},
      {"请翻译一下", "命中翻译规则", Translate, C::High, {}, kAvailable, D::Execute, P::TextGenerate, false,
       "text_generate", "text"},
      {"把剪贴板里的内容翻译成英文", "命中翻译规则", Translate, C::High, {MaterialKind::ClipboardText}, kAvailable,
       D::NeedsMaterial, P::NeedsMaterial, true, "text_generate", "text"},
      {"总结一下这段", "命中总结规则", Summarize, C::High, {MaterialKind::SelectedText}, kAvailable, D::Execute,
       P::TextGenerate, true, "text_generate", "text"},
      {"解释一下为什么会报错", "命中解释规则", Explain, C::High, {}, kAvailable, D::Execute, P::TextGenerate, false,
       "text_generate", "text"},
      {"把这段润色一下", "命中选中文本改写规则", GenerateText, C::High, {MaterialKind::SelectedText}, kAvailable,
       D::Execute, P::TextGenerate, true, "text_generate", "text"},
      // rule 14 and rule 15, white space only included
      {"帮我写一封请假邮件", "命中文本生成规则", GenerateText, C::High, {}, kAvailable, D::Execute, P::TextGenerate,
       false, "text_generate", "text"},
      {"今天的天气不错", kFallback, GenerateText, C::Medium, {}, kAvailable, D::Execute, P::TextGenerate, false,
       "text_generate", "text"},
      {"", kFallback, GenerateText, C::Medium, {}, kAvailable, D::Execute, P::TextGenerate, false, "text_generate",
       "text"},
      {" \u3000\t\n", kFallback, GenerateText, C::Medium, {}, kAvailable, D::Execute, P::TextGenerate, false,
       "text_generate", "text"},
      // leading and trailing white space do not defeat a whole-text phrase
      {"\u3000翻译一下 ", "命中翻译规则", Translate, C::High, {MaterialKind::SelectedText}, kAvailable, D::Execute,
       P::TextGenerate, true, "text_generate", "text"},
  };
  const LocalIntentRouter router;
  for (const GateCase& c : cases) {
    // Adds the instruction to each failure message in the loop body, since all rows fail on the
    // same lines.
    SCOPED_TRACE(c.instruction);
    const HelpMeDoIntentContract contract = router.route(c.instruction);
    // Exactly one reason is expected, the matched rule's line, so a row that reaches the right
    // intent through another rule still fails.
    EXPECT_EQ(contract.reasons, std::vector<std::string>{c.reason});
    EXPECT_EQ(contract.intent, c.intent);
    EXPECT_EQ(contract.confidence, c.confidence);
    EXPECT_EQ(contract.missing_materials, c.missing);
    EXPECT_EQ(contract.capability_status, c.status);
    EXPECT_EQ(contract.decision_state, c.decision);
    EXPECT_EQ(contract.execution_path, c.path);
    EXPECT_EQ(contract.needs_card, c.card);
    EXPECT_EQ(contract.needs_clarification, c.decision == DecisionState::Clarify);
    EXPECT_EQ(contract.contract_id, "hmd_route_v1_local_gate_2026_05_02");
    const HelpMeDoRequestMapping mapping = contract.to_request_mapping();
    EXPECT_EQ(mapping.request_type, c.request_type);
    EXPECT_EQ(mapping.preferred_result, c.preferred_result);
    EXPECT_EQ(mapping.route_confidence, common::to_word(c.confidence));
    // The request carries the single rule reason, not the longer reason_chain.
    EXPECT_EQ(mapping.route_reasons, contract.reasons);
  }
}

TEST(LocalIntentRouter, FallbackReasonChainListsEveryDerivedFact) {
  const auto contract = LocalIntentRouter().route("今天的天气不错");
  // Eleven entries in a fixed order, which the next test reads by index. Intent and materials
  // appear under their code names, such as GenerateText, while confidence, status, decision and
  // path use lower-case words. AsrText is both required and available because the instruction is
  // itself the material, which leaves the missing list empty.
  EXPECT_EQ(contract.reason_chain,
            (std::vector<std::string>{"raw_asr captured", "normalized by local_clean_instruction", kFallback,
                                      "intent=GenerateText confidence=medium", "required_materials=[AsrText]",
                                      "available_materials=[AsrText]", "missing_materials=[]",
                                      "capability_status=available", "decision_state=execute",
                                      "execution_path=text_generate", "needs_card=false"}));
  EXPECT_EQ(contract.primary_material, kAsr);
  EXPECT_FALSE(contract.user_message);
  EXPECT_FALSE(contract.clarification_question);
}

TEST(LocalIntentRouter, CodeReviewChainUsesDisplayNamesForIntentAndMaterials) {
  const auto contract = LocalIntentRouter().route("审查一下 git diff");
  // Index 3 follows the two preparation steps and the rule's reason. Code is required but not
  // available, so it turns up again as missing. Entries 8 and 9, the decision and the path, are
  // not checked here but are covered as fields in the table.
  EXPECT_EQ(contract.reason_chain[3], "intent=ReviewCode confidence=high");
  EXPECT_EQ(contract.reason_chain[4], "required_materials=[Code]");
  EXPECT_EQ(contract.reason_chain[5], "available_materials=[]");
  EXPECT_EQ(contract.reason_chain[6], "missing_materials=[Code]");
  EXPECT_EQ(contract.reason_chain[7], "capability_status=not_integrated");
  EXPECT_EQ(contract.reason_chain[10], "needs_card=true");
  EXPECT_EQ(contract.user_message,
            "代码审核主链路尚未接入。当前只生成 CodeReview 触发决策与 review_mode 契约占位，不会读取 Git、调用模型、"
            "修改文件或假装已经完成审核。");
}

TEST(LocalIntentRouter, ColourQuestionAsksToClarifyWithoutUserMessage) {
  // Nothing in the text points to a picture, so the router asks instead of choosing. The question
  // has its own field and user_message stays empty.
  const auto contract = LocalIntentRouter().route("天空是什么颜色");
  EXPECT_TRUE(contract.needs_clarification);
  EXPECT_EQ(contract.clarification_question,
            "我不太确定你的意思。你是想让我处理普通文本，还是想基于图片来判断？");
  EXPECT_FALSE(contract.user_message);
  EXPECT_EQ(contract.capability, CapabilityKind::None);
}

TEST(LocalIntentRouter, RuleMessagesAndMaterialsOfThePlaceholderAndMaterialRules) {
  struct MessageCase {
    std::string instruction;
    MaterialKind primary;
    std::vector<MaterialKind> available;
    std::string user_message;
  };
  // AsrText is available where the instruction alone is enough to work on; memory and images are
  // not, so those rows have an empty list. The rules for opening, editing and understanding an
  // image all lack a picture, but each says so in its own words.
  const std::vector<MessageCase> cases = {
      {"帮我记一下", kAsr, {kAsr}, "记忆写入能力暂未接入，当前不会保存到长期记忆，我可以先整理成待保存记录。"},
      {"之前记录的内容", MaterialKind::Memory, {},
       "记忆读取能力暂未接入。当前不会读取长期记忆，你可以提供相关内容，我可以按文本帮你整理。"},
      {"打开图片", MaterialKind::Image, {}, "图片理解需要图片、截图或框选区域作为材料。"},
      {"把照片里的人去掉", MaterialKind::Image, {},
       "我还没拿到要编辑的图片。你可以先复制图片、框选区域，或打开图片后再试。"},
      {"画一张猫的图", kAsr, {kAsr},
       "图片生成功能暂未接入，当前不会直接生成图片。我可以先帮你写一份可用于生图模型的提示词或设计说明。"},
      {"分析一下这个截图", MaterialKind::Image, {}, "我还没拿到图片。你可以复制图片、框选区域，或打开图片后再试。"},
  };
  for (const MessageCase& c : cases) {
    SCOPED_TRACE(c.instruction);
    const auto contract = LocalIntentRouter().route(c.instruction);
    EXPECT_EQ(contract.primary_material, c.primary);
    // In these rows the primary material is also the sole required one, so one column serves both
    // checks.
    EXPECT_EQ(contract.required_materials, std::vector<MaterialKind>{c.primary});
    EXPECT_EQ(contract.available_materials, c.available);
    EXPECT_EQ(contract.user_message, c.user_message);
  }
}

}  // namespace
}  // namespace talvoro::core
