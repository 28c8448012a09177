/*
 * Checks that the JSON words for Domain and Scene are matched exactly, and that a refusal quotes
 * the word and lists the accepted ones in a fixed order.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "common/json.hpp"
#include "core/domain_models/routing.hpp"

namespace talvoro::core {
namespace {

using common::json::Json;
using common::json::read_word;

TEST(RoutingWords, DomainReadsOnlyItsExactLowerCaseWords) {
  EXPECT_EQ(read_word<Domain>(Json("customer_service")).value(), Domain::CustomerService);
  // Neither case nor white space is forgiven: the last word differs from the accepted one just by
  // its leading space, and the message must repeat it unchanged.
  for (const char* word : {"Customer_Service", "CUSTOMER_SERVICE", "CustomerService", " customer_service"}) {
    const auto read = read_word<Domain>(Json(word));
    ASSERT_FALSE(read.has_value()) << word;
    EXPECT_EQ(read.error(), fmt::format("unknown variant `{}`, expected one of `code`, `customer_service`, "
                                        "`creative`, `general`",
                                        word));
  }
}

TEST(RoutingWords, SceneNamesItsFourWordsWhenRefusing) {
  EXPECT_EQ(read_word<Scene>(Json("plain_input")).value(), Scene::PlainInput);
  EXPECT_EQ(read_word<Scene>(Json("chat")).error(),
            "unknown variant `chat`, expected one of `chat_reply`, `document`, `command`, `plain_input`");
}

}  // namespace
}  // namespace talvoro::core
