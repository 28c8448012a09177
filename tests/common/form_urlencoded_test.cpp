/*
 * Checks the form encoding of single components against a table, then of whole pair lists joined
 * with equals signs and ampersands.
 */
#include "common/form_urlencoded.hpp"

#include <gtest/gtest.h>

namespace talvoro::common {
namespace {

TEST(FormUrlencode, FollowsTheFormSerializer) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"AZaz09*-._", "AZaz09*-._"},
      {"a b", "a+b"},
      {"a+b", "a%2Bb"},
      {"k8s:2", "k8s%3A2"},
      {"~!'()", "%7E%21%27%28%29"},
      {"&=?#/%", "%26%3D%3F%23%2F%25"},
      {"语音", "%E8%AF%AD%E9%9F%B3"},
      {"\t\n", "%09%0A"},
      {"\xff", "%EF%BF%BD"},  // invalid UTF-8 is repaired first
      {"", ""},
  };
  for (const auto& [text, encoded] : cases) {
    EXPECT_EQ(form_urlencode_component(text), encoded) << text;
  }
  // Names are escaped like values, so the & in a&b becomes %26 and cannot split the pair; an empty
  // value keeps its equals sign.
  EXPECT_EQ(form_urlencode({{"model", "nova-2"}, {"keyterm", "张 三:2"}, {"a&b", ""}}),
            "model=nova-2&keyterm=%E5%BC%A0+%E4%B8%89%3A2&a%26b=");
  EXPECT_EQ(form_urlencode({}), "");
}

}  // namespace
}  // namespace talvoro::common
