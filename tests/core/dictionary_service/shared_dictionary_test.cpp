/*
 * Checks that a dictionary swapped in through the write guard is what the next reader gets, using
 * fakes that differ in one hotword.
 */
#include "core/dictionary_service/dictionary_service.hpp"

#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "support/doubles/text_doubles.hpp"

namespace talvoro::core {
namespace {

std::unique_ptr<const DictionaryService> dictionary_with(std::string term) {
  auto dictionary = std::make_unique<testing::FakeDictionaryService>();
  dictionary->hotwords = {Hotword{std::move(term), 10}};
  return dictionary;
}

TEST(SharedDictionary, ReadersSeeTheReplacementFromTheNextRead) {
  SharedDictionary shared(dictionary_with("微信"));
  // The term is returned as a copy, since the read guard ends with the lambda and must be gone
  // before the writer locks.
  auto first_term = [&] {
    auto dictionary = shared.read();
    EXPECT_TRUE(dictionary.has_value());
    return (**dictionary)->hotwords_for_domain(Domain::General).front().term;
  };
  EXPECT_EQ(first_term(), "微信");
  {
    auto writer = shared.lock();
    ASSERT_TRUE(writer.has_value());
    **writer = dictionary_with("WeChat");
  }
  EXPECT_EQ(first_term(), "WeChat");
}

}  // namespace
}  // namespace talvoro::core
