/*
 * Sorts an instruction into one contract by trying keyword rules from the top and returning at the
 * first match, so the order of the rules is part of the behaviour. A rule states only the intent,
 * confidence, materials, capability, output and texts as a RuleMatch. `contract` then works out
 * the missing materials and the capability status, and decide_next_step reads both to choose what
 * happens. Four text rules go through text_context_contract first, which picks the material they
 * work on. The last rule has no condition, so every instruction gets a contract.
 */
#include "core/local_intent_router/local_intent_router.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "common/unicode_case.hpp"
#include "common/utf8.hpp"
#include "core/local_intent_router/intent_keywords.hpp"

namespace talvoro::core {
namespace {

using local_intent_router::contains_any;

constexpr std::string_view kClarificationQuestion =
    "我不太确定你的意思。你是想让我处理普通文本，还是想基于图片来判断？";

// What a matched rule hands to `contract`; the rest of the contract is derived from it.
struct RuleMatch {
  IntentKind intent;
  Confidence confidence;
  MaterialKind primary_material;
  std::vector<MaterialKind> required_materials;
  std::vector<MaterialKind> available_materials;
  CapabilityKind capability;
  OutputKind output;
  // A view, not a copy: the text must live until `contract` has copied it into strings. The rules
  // pass string literals, which last for the whole program.
  std::string_view reason;
  std::optional<std::string_view> user_message = std::nullopt;
};

// A rule whose one material is the spoken instruction itself, which is always at hand.
RuleMatch on_spoken_text(IntentKind intent, Confidence confidence, CapabilityKind capability, OutputKind output,
                         std::string_view reason, std::optional<std::string_view> user_message = std::nullopt) {
  // AsrText is both required and available, so nothing is missing and the next step depends on the
  // intent, the confidence and the capability status.
  return RuleMatch{intent,      confidence, MaterialKind::AsrText, {MaterialKind::AsrText}, {MaterialKind::AsrText},
                   capability,  output,     reason,                user_message};
}

// A rule whose one material is not at hand.
RuleMatch on_missing(IntentKind intent, Confidence confidence, MaterialKind material, CapabilityKind capability,
                     OutputKind output, std::string_view reason,
                     std::optional<std::string_view> user_message = std::nullopt) {
  // The empty available list is what makes `contract` report the material as missing. Nothing here
  // looks at the clipboard, the selection or the screen.
  return RuleMatch{intent, confidence, material, {material}, {}, capability, output, reason, user_message};
}

bool contains(const std::vector<MaterialKind>& materials, MaterialKind material) {
  return std::find(materials.begin(), materials.end(), material) != materials.end();
}

// For the intents with a real capability check, a capability that does not fit gives Unknown
// rather than an error.
CapabilityStatus capability_status_for(IntentKind intent, CapabilityKind capability) {
  switch (intent) {
    case IntentKind::Explain:
      return capability == CapabilityKind::Text || capability == CapabilityKind::ImageAnalysis
                 ? CapabilityStatus::Available
                 : CapabilityStatus::Unknown;
    // These seven are NotIntegrated whatever capability the rule names. Connecting one of them
    // means changing its case here, or decide_next_step keeps treating it as a placeholder.
    case IntentKind::GenerateImage:
    case IntentKind::EditImage:
    case IntentKind::ReviewCode:
    case IntentKind::Remember:
    case IntentKind::Recall:
    case IntentKind::FileWork:
    case IntentKind::ToolQuery:
      return CapabilityStatus::NotIntegrated;
    case IntentKind::Unknown:
    case IntentKind::Ambiguous:
      return CapabilityStatus::Unknown;
    case IntentKind::Search:
      return capability == CapabilityKind::WebSearch ? CapabilityStatus::Available : CapabilityStatus::Unknown;
    case IntentKind::Translate:
    case IntentKind::Summarize:
    case IntentKind::GenerateText:
      return capability == CapabilityKind::Text ? CapabilityStatus::Available : CapabilityStatus::Unknown;
  }
  // The switch names every IntentKind, so this return is reached only by a value outside the
  // enumerators.
  return CapabilityStatus::Unknown;
}

// Explain counts as text even when it concerns an image. That does no harm in decide_next_step,
// which handles a missing image before it asks this.
bool is_text_intent(IntentKind intent) {
  return intent == IntentKind::Translate || intent == IntentKind::Summarize || intent == IntentKind::Explain ||
         intent == IntentKind::GenerateText;
}

// Sets the decision, the path and the card and clarification flags from the derived facts.
void decide_next_step(HelpMeDoIntentContract& c) {
  // Sets the three fields in one call so that no branch can leave one of them at its default.
  const auto set = [&c](DecisionState decision, ExecutionPath path, bool card) {
    c.decision_state = decision;
    c.execution_path = path;
    c.needs_card = card;
  };
  const bool missing = !c.missing_materials.empty();
  const bool not_integrated = c.capability_status == CapabilityStatus::NotIntegrated;
  // The first matching branch wins, so the order carries meaning. Clarify comes first because a
  // doubtful intent should not ask for materials. A missing image comes before the placeholder
  // test: an image edit is NotIntegrated, yet it ends in NeedsMaterial. A code review lacks its
  // Code too, but that is no image, so it falls to the placeholder branch.
  if (c.intent == IntentKind::Unknown || c.intent == IntentKind::Ambiguous || c.confidence == Confidence::Low) {
    set(DecisionState::Clarify, ExecutionPath::Clarify, true);
    // Set only in this branch, together with the question, so the flag and the optional text
    // agree.
    c.needs_clarification = true;
    c.clarification_question = std::string(kClarificationQuestion);
  } else if (missing && (c.intent == IntentKind::EditImage || c.primary_material == MaterialKind::Image)) {
    set(DecisionState::NeedsMaterial, ExecutionPath::NeedsMaterial, true);
  } else if (missing && not_integrated) {
    set(DecisionState::Placeholder, ExecutionPath::LocalPlaceholder, true);
  } else if (missing && c.primary_material == MaterialKind::SelectedText && is_text_intent(c.intent)) {
    // The pipeline captures the selection itself.
    set(DecisionState::Execute, ExecutionPath::TextGenerate, true);
  } else if (missing) {
    set(DecisionState::NeedsMaterial, ExecutionPath::NeedsMaterial, true);
  } else if (not_integrated) {
    set(DecisionState::Placeholder, ExecutionPath::LocalPlaceholder, true);
  } else if (c.intent == IntentKind::Search) {
    set(DecisionState::Execute, ExecutionPath::Search, true);
  } else {
    set(DecisionState::Execute, ExecutionPath::TextGenerate, false);
  }
}

// Gives "[]" for an empty list and "[A, B]" style text for more entries, so the chain shows an
// empty list explicitly.
std::string display_list(const std::vector<MaterialKind>& materials) {
  std::string out = "[";
  for (std::size_t i = 0; i < materials.size(); ++i) {
    if (i > 0) {
      out += ", ";
    }
    out += common::variant_name(materials[i]);
  }
  out += "]";
  return out;
}

// Every rule ends here: the missing materials, the capability status, the next step and the chain.
HelpMeDoIntentContract contract(RuleMatch match) {
  // `match` is taken by value so that its lists can be moved out. After the moves, the code reads
  // the materials from `c`, not from `match`.
  HelpMeDoIntentContract c;
  c.intent = match.intent;
  c.confidence = match.confidence;
  c.primary_material = match.primary_material;
  c.required_materials = std::move(match.required_materials);
  c.available_materials = std::move(match.available_materials);
  c.capability = match.capability;
  c.output = match.output;
  // Keeps the required order. For a clipboard task, required is [ClipboardText] and available is
  // [], so missing becomes [ClipboardText].
  for (MaterialKind required : c.required_materials) {
    if (!contains(c.available_materials, required)) {
      c.missing_materials.push_back(required);
    }
  }
  c.capability_status = capability_status_for(c.intent, c.capability);
  // Must follow the loop and the status above, since it reads both. Run earlier, it would see no
  // missing materials and the default Unknown status, and let a code review execute as text
  // generation.
  decide_next_step(c);
  if (match.user_message) {
    c.user_message = std::string(*match.user_message);
  }
  c.reasons = {std::string(match.reason)};
  // Built last because it prints the decision. The first two lines are fixed text, and needs_card
  // is printed as "true" or "false".
  c.reason_chain = {
      "raw_asr captured",
      "normalized by local_clean_instruction",
      std::string(match.reason),
      fmt::format("intent={} confidence={}", common::variant_name(c.intent), common::to_word(c.confidence)),
      fmt::format("required_materials={}", display_list(c.required_materials)),
      fmt::format("available_materials={}", display_list(c.available_materials)),
      fmt::format("missing_materials={}", display_list(c.missing_materials)),
      fmt::format("capability_status={}", common::to_word(c.capability_status)),
      fmt::format("decision_state={}", common::to_word(c.decision_state)),
      fmt::format("execution_path={}", common::to_word(c.execution_path)),
      fmt::format("needs_card={}", c.needs_card),
  };
  c.contract_id = std::string(kHelpMeDoContractId);
  return c;
}

// Rules 10 to 13: a text task on the clipboard, the selection or the spoken text, as the words say.
HelpMeDoIntentContract text_context_contract(std::string_view text, IntentKind intent, std::string_view reason) {
  // The clipboard is tested before the selection, so "翻译刚复制的这段", which names both, works on the
  // clipboard. The result is NeedsMaterial, because decide_next_step lets only a missing selection
  // through to execution.
  if (contains_any(text, {"剪贴板", "刚复制", "复制的", "复制内容"})) {
    return contract(on_missing(intent, Confidence::High, MaterialKind::ClipboardText, CapabilityKind::Text,
                               OutputKind::Text, reason));
  }
  // Reports the selection as missing but still ends in Execute with a card. The exact instruction
  // "翻译一下" comes here, while "翻译一下明天见" carries its own text and falls to the spoken-text contract
  // below.
  if (local_intent_router::mentions_selection(text)) {
    return contract(on_missing(intent, Confidence::High, MaterialKind::SelectedText, CapabilityKind::Text,
                               OutputKind::Text, reason));
  }
  return contract(on_spoken_text(intent, Confidence::High, CapabilityKind::Text, OutputKind::Text, reason));
}

// Needs both a review word and something to review: "看一下代码" passes, "看一下" alone does not. The
// lowered text catches spellings such as "REVIEW"; the list of targets is matched in its original
// case.
bool is_code_review(std::string_view text, std::string_view lowered) {
  const bool review_word = contains_any(text, {"审查", "审核", "审一下", "检查", "看一下", "review", "Review"}) ||
                           lowered.find("review") != std::string_view::npos;
  return review_word && contains_any(text, {"当前改动", "当前的改动", "代码改动", "git diff", "diff", "文件夹里的代码",
                                            "文件夹里面当前的代码", "这个项目", "当前代码", "这个 PR", "这个pr", "提交",
                                            "代码"});
}

// The prefix must open the instruction and may end in an ASCII or a full-width colon; the other
// phrases count anywhere.
bool is_search(std::string_view text, std::string_view lowered) {
  return lowered.starts_with("search:") || lowered.starts_with("search：") ||
         contains_any(text, {"帮我查一下", "帮我查查", "查一下", "搜索一下", "搜一下", "搜索", "找资料", "查资料",
                             "整理网络信息", "整理一下网络信息", "联网查", "网上查", "上网查"});
}

// Uses its own list of image words, which is narrower than has_image_anchor: "海报" alone does not
// count. Weak verbs such as "优化" are accepted here, but they lower the confidence in the rule.
bool is_image_edit(std::string_view text) {
  return contains_any(text, {"把这张图", "这张图", "这幅图", "这个图", "图片", "照片", "这个照片", "这张照片", "截图",
                             "画面"}) &&
         (local_intent_router::has_strong_image_edit_action(text) ||
          contains_any(text, {"美化", "优化", "修一下", "处理一下", "润色", "增强", "弄高级一点"}));
}

}  // namespace

HelpMeDoIntentContract LocalIntentRouter::route(std::string_view instruction) const {
  namespace k = local_intent_router;
  // A view into `instruction`, so it costs no copy and is valid only while the caller's text is.
  const std::string_view text = common::utf8::trim(instruction);
  // Used by the code review and search rules; the other rules match the original case.
  const std::string lowered = common::unicode::to_lower(text);

  if (is_code_review(text, lowered)) {
    return contract(on_missing(IntentKind::ReviewCode, Confidence::High, MaterialKind::Code, CapabilityKind::CodeReview,
                               OutputKind::Review, "命中代码审核 / review 当前改动规则",
                               "代码审核主链路尚未接入。当前只生成 CodeReview 触发决策与 review_mode 契约占位，"
                               "不会读取 Git、调用模型、修改文件或假装已经完成审核。"));
  }
  // Has to come before search, because "查一下记忆" contains the search phrase "查一下". Memory is missing
  // and not integrated, so the result is a placeholder.
  if (contains_any(text, {"帮我回忆", "回忆一下", "我之前说过", "之前记过", "之前记录", "查一下记忆", "读取记忆"})) {
    return contract(on_missing(IntentKind::Recall, Confidence::High, MaterialKind::Memory, CapabilityKind::Memory,
                               OutputKind::MemoryRecord, "命中记忆读取/回忆规则",
                               "记忆读取能力暂未接入。当前不会读取长期记忆，你可以提供相关内容，我可以按文本帮你整理。"));
  }
  // The text to remember is in the instruction itself, so nothing is missing. The contract still
  // becomes a placeholder, through the NotIntegrated status.
  if (contains_any(text, {"帮我记一下", "帮我记下", "帮我记住", "记住", "记录一下", "帮我记录", "保存一下", "备注一下",
                          "记一下", "记下"})) {
    return contract(on_spoken_text(IntentKind::Remember, Confidence::High, CapabilityKind::Memory,
                                   OutputKind::MemoryRecord, "命中记忆/记录规则",
                                   "记忆写入能力暂未接入，当前不会保存到长期记忆，我可以先整理成待保存记录。"));
  }
  // WebSearch is available and nothing is missing, so this is the rule that reaches the Search
  // path.
  if (is_search(text, lowered)) {
    return contract(on_spoken_text(IntentKind::Search, Confidence::High, CapabilityKind::WebSearch, OutputKind::Text,
                                   "命中 HelpMeDo 搜索触发词"));
  }
  // Stands before image editing, so "打开图片并去掉背景", which fits both rules, is treated as viewing.
  // With the image missing, it ends in NeedsMaterial.
  if (contains_any(text, {"打开图片", "打开这张图", "打开图", "查看图片", "查看这张图", ".jpg", ".jpeg", ".png", ".webp"})) {
    return contract(on_missing(IntentKind::Explain, Confidence::High, MaterialKind::Image, CapabilityKind::ImageAnalysis,
                               OutputKind::Text, "命中打开/查看图片文件规则，当前按图片理解占位处理",
                               "图片理解需要图片、截图或框选区域作为材料。"));
  }
  if (is_image_edit(text)) {
    // "把这张图换背景" gives High and "把这张图美化一下" gives Medium. Both end in NeedsMaterial, since only Low
    // changes the decision.
    return contract(on_missing(IntentKind::EditImage,
                               k::has_strong_image_edit_action(text) ? Confidence::High : Confidence::Medium,
                               MaterialKind::Image, CapabilityKind::ImageCreation, OutputKind::Image, "命中图片编辑规则",
                               "我还没拿到要编辑的图片。你可以先复制图片、框选区域，或打开图片后再试。"));
  }
  // The second test keeps "生成一个海报设计提示词" out of image generation; it goes on to the prompt rule
  // further down and stays a text task.
  if (k::mentions_image_generation(text) && !k::mentions_image_prompt(text)) {
    return contract(on_spoken_text(IntentKind::GenerateImage, Confidence::High, CapabilityKind::ImageCreation,
                                   OutputKind::Image, "命中文本生图规则，且不是提示词写作",
                                   "图片生成功能暂未接入，当前不会直接生成图片。我可以先帮你写一份可用于生图模型的提示词或设计说明。"));
  }
  // Comes before the text rule for explanations: "分析截图里的报错" also contains "报错", but it is the
  // picture that has to be explained.
  if (k::mentions_image_analysis(text)) {
    return contract(on_missing(IntentKind::Explain, Confidence::High, MaterialKind::Image, CapabilityKind::ImageAnalysis,
                               OutputKind::Text, "命中明确图片理解规则",
                               "我还没拿到图片。你可以复制图片、框选区域，或打开图片后再试。"));
  }
  // The Low confidence and the Ambiguous intent each lead to Clarify, so "这是什么颜色" gets the fixed
  // question instead of a guess.
  if (k::looks_ambiguous_color_question(text)) {
    return contract(on_spoken_text(IntentKind::Ambiguous, Confidence::Low, CapabilityKind::None, OutputKind::Text,
                                   "表达包含颜色询问但缺少明确图片锚点，进入轻确认"));
  }
  // The earlier text rule wins when an instruction names two tasks: "翻译并总结这段" becomes Translate.
  if (k::mentions_translate(text)) {
    return text_context_contract(text, IntentKind::Translate, "命中翻译规则");
  }
  if (k::mentions_summarize(text)) {
    return text_context_contract(text, IntentKind::Summarize, "命中总结规则");
  }
  if (k::mentions_explain(text)) {
    return text_context_contract(text, IntentKind::Explain, "命中解释规则");
  }
  // Must precede the general text rule, which also knows "润色". Otherwise "润色这段" would be treated
  // as spoken text and the selection would not be named as its material.
  if (k::mentions_selected_text_rewrite(text)) {
    return text_context_contract(text, IntentKind::GenerateText, "命中选中文本改写规则");
  }
  if (k::mentions_image_prompt(text)) {
    return contract(on_spoken_text(IntentKind::GenerateText, Confidence::High, CapabilityKind::Text, OutputKind::Text,
                                   "命中图片/海报提示词写作规则，保持 text_generate，不触发截图或生图"));
  }
  // Leads to the same decision and path as the fallback below, but reports High instead of Medium
  // and a different reason.
  if (k::mentions_text_generation(text)) {
    return contract(on_spoken_text(IntentKind::GenerateText, Confidence::High, CapabilityKind::Text, OutputKind::Text,
                                   "命中文本生成规则"));
  }
  // An empty instruction also lands here, since no phrase can match it. The result is Execute on
  // TextGenerate without a card.
  return contract(on_spoken_text(IntentKind::GenerateText, Confidence::Medium, CapabilityKind::Text, OutputKind::Text,
                                 "未命中高置信特殊能力，回退为文本生成/整理"));
}

}  // namespace talvoro::core
