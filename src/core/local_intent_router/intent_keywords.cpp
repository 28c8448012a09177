/*
 * Answers yes-or-no questions about an instruction by searching it for fixed phrases, mostly
 * Chinese, and combining the results. The tests keep no state and overlap on purpose-neutral
 * ground: one instruction can pass several, so the order in which the caller asks decides the
 * outcome. Most build on contains_any, and the larger ones reuse the image and selection tests, so
 * a phrase added there also changes their answers.
 */
#include "core/local_intent_router/intent_keywords.hpp"

#include <algorithm>

namespace talvoro::core::local_intent_router {
namespace {

// Compares the whole text, so one extra character is enough to fail.
bool equals_any(std::string_view text, std::initializer_list<std::string_view> phrases) {
  return std::find(phrases.begin(), phrases.end(), text) != phrases.end();
}

}  // namespace

// Compares bytes, which suits valid UTF-8 because a whole character cannot match in the middle of
// another. An empty list gives false, while an empty word would match every text.
bool contains_any(std::string_view text, std::initializer_list<std::string_view> words) {
  return std::any_of(words.begin(), words.end(),
                     [text](std::string_view word) { return text.find(word) != std::string_view::npos; });
}

// The single character "图" already covers "图片", "截图" and the like; words without it, such as "海报"
// or "照片", need their own entries.
bool has_image_anchor(std::string_view text) {
  return contains_any(text, {"图", "图片", "图像", "海报", "封面", "插画", "照片", "截图", "画面", "背景图"});
}

bool mentions_explain(std::string_view text) {
  return contains_any(text, {"解释", "说明", "看懂", "什么意思", "报错", "原因"});
}

bool mentions_selection(std::string_view text) {
  // The bare phrases must be the whole instruction: inside a longer one they refer to the spoken text.
  return contains_any(text, {"这段", "这句", "这篇", "这部分", "选中", "选中的", "这条"}) ||
         equals_any(text, {"改得礼貌一点", "翻译成英文", "翻译一下", "总结一下", "解释一下", "润色一下", "改短一点"});
}

bool mentions_summarize(std::string_view text) { return contains_any(text, {"总结", "概括", "摘要", "归纳", "提炼"}); }

bool mentions_translate(std::string_view text) {
  return contains_any(text, {"翻译", "译成", "译为", "翻成英文", "翻成中文", "翻译成英文", "翻译成中文"});
}

// "生图提示词" needs the second list, because it contains none of the subject words that the first pair
// asks for.
bool mentions_image_prompt(std::string_view text) {
  return (contains_any(text, {"提示词", "prompt", "Prompt"}) &&
          contains_any(text, {"图片", "图像", "海报", "画面", "设计"})) ||
         contains_any(text, {"海报设计提示词", "图片提示词", "生图提示词"});
}

bool mentions_image_analysis(std::string_view text) {
  return has_image_anchor(text) &&
         contains_any(text, {"看一下", "看看", "分析", "识别", "描述", "是什么", "什么颜色", "什么风格", "好不好看",
                             "图里", "图片里", "照片里", "根据这张图"});
}

bool mentions_text_generation(std::string_view text) {
  return contains_any(text,
                      {"帮我写", "写一", "写个", "生成文案", "邮件", "计划", "脚本", "回复", "润色", "改写", "改短", "礼貌"});
}

// The action alone is not enough: "做一个计划" has one but no image anchor. "生成一个海报设计提示词" passes here
// and also passes mentions_image_prompt, so the caller has to exclude prompts.
bool mentions_image_generation(std::string_view text) {
  return contains_any(text, {"生成一张", "生成张", "制作一张", "制作张", "做一张", "画一张", "设计一张", "出一张",
                             "生成图片", "制作图片", "做图片", "画图片", "设计图片", "生成海报", "制作海报", "做海报",
                             "生成一个", "制作一个", "做一个", "画一个", "设计一个"}) &&
         has_image_anchor(text);
}

// Says nothing about images: "改成" fits text just as well, so the caller must check for an image
// word itself.
bool has_strong_image_edit_action(std::string_view text) {
  return contains_any(text, {"改成", "换成", "去掉", "移除", "替换", "调整", "修改", "修掉", "抹掉", "换背景", "改颜色",
                             "背景换"});
}

bool looks_ambiguous_color_question(std::string_view text) {
  return contains_any(text, {"什么颜色", "是什么颜色"}) && !has_image_anchor(text);
}

// "改短一点" passes as a bare phrase, but "帮我改短一点" does not, because nothing in it points to a
// selection.
bool mentions_selected_text_rewrite(std::string_view text) {
  return mentions_selection(text) && contains_any(text, {"润色", "改写", "改短", "礼貌"});
}

}  // namespace talvoro::core::local_intent_router
