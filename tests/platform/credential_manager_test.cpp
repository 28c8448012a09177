/*
 * Checks how credentials are laid out as keychain items, what callers get back and what is logged.
 * A plain value is one item; a chunked value is cut into pieces of up to 1000 characters, with a
 * count item under the key itself saying how many pieces there are and which of two name sets
 * holds them. A replacement writes its pieces under the unused set, then the count item, then
 * removes the old pieces, so a failure before the count item leaves the old value readable. Tests
 * reach past the manager into the same keychain to inspect items or make them fail.
 */
#include "platform/windows/credential/credential_manager.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/utf8.hpp"
#include "platform/host/host_keychain.hpp"
#include "support/log_capture.hpp"

namespace talvoro::platform {
namespace {
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The manager and the direct keychain reads must use the same service name, or the tests would
// look for items where none were written.
constexpr const char* kService = "dictavo";

// `count` characters cycling through ASCII, Chinese and a character outside the BMP.
std::string mixed_text(std::size_t count) {
  // The entries take 1, 3, 3, 4 and 1 bytes in UTF-8, so 2500 characters are 6000 bytes. Counting
  // bytes instead of characters would give a different number of pieces.
  const std::string_view alphabet[] = {"a", "语", "音", "😀", "7"};
  std::string out;
  for (std::size_t i = 0; i < count; ++i) {
    out += alphabet[i % std::size(alphabet)];
  }
  return out;
}

class CredentialManagerTest : public ::testing::Test {
 protected:
  // Reads the raw item without the manager, so a test sees count items and pieces as they are
  // kept.
  std::optional<std::string> stored(const std::string& account) const { return keychain.value_of(kService, account); }

  talvoro::testing::LogCapture log;
  HostKeychain keychain;
  // Built from the keychain, so it must stay declared after it; failures set on the keychain later
  // show up in its calls.
  CredentialManager credentials{keychain, kService};
};

TEST_F(CredentialManagerTest, PlainValuesRoundTripUnderTheServiceAndKey) {
  ASSERT_TRUE(credentials.store_blocking("deepgram_api_key", "fake-key-语音").has_value());
  EXPECT_EQ(stored("deepgram_api_key"), "fake-key-语音");
  EXPECT_EQ(credentials.retrieve_blocking("deepgram_api_key"), "fake-key-语音");
  // A second store under the same key overwrites the item and logs the same line again, hence the
  // two equal lines expected below.
  ASSERT_TRUE(credentials.store_blocking("deepgram_api_key", "fake-key-2").has_value());
  EXPECT_EQ(credentials.retrieve_blocking("deepgram_api_key"), "fake-key-2");

  ASSERT_TRUE(credentials.delete_blocking("deepgram_api_key").has_value());
  EXPECT_EQ(credentials.retrieve_blocking("deepgram_api_key"), std::nullopt);
  // The list is exact: the three reads above, including the one that found nothing, add no line.
  EXPECT_THAT(log.lines(), ElementsAre("[credential] 已存储: deepgram_api_key", "[credential] 已存储: deepgram_api_key",
                                       "[credential] 已删除: deepgram_api_key"));
}

TEST_F(CredentialManagerTest, MissingItemsReadAsNoneSilentlyAndDeleteIdempotently) {
  EXPECT_EQ(credentials.retrieve_blocking("never"), std::nullopt);
  EXPECT_THAT(log.lines(), IsEmpty());
  EXPECT_TRUE(credentials.delete_blocking("never").has_value());
  EXPECT_THAT(log.lines(), ElementsAre("[credential] 删除 never: 不存在（幂等成功）"));
}

TEST_F(CredentialManagerTest, KeychainFailuresBecomeErrorTextsAndLoggedNones) {
  // The failure set here hits writes, deletes and reads alike. A read returns no error text, so
  // its log line is all that tells a failure from a missing item.
  keychain.fail_item(kService, "locked", "user interaction is not allowed");
  EXPECT_EQ(credentials.store_blocking("locked", "fake").error(), "keyring 写入失败: user interaction is not allowed");
  EXPECT_EQ(credentials.delete_blocking("locked").error(), "keyring 删除失败: user interaction is not allowed");
  EXPECT_EQ(credentials.retrieve_blocking("locked"), std::nullopt);
  EXPECT_TRUE(log.contains("[credential] 读取 locked 失败: user interaction is not allowed"));

  // An empty key fails while the entry is being created, before any read or write, so the texts
  // name that step instead.
  EXPECT_EQ(credentials.store_blocking("", "fake").error(), "keyring entry 创建失败: invalid account: cannot be empty");
  EXPECT_EQ(credentials.retrieve_blocking(""), std::nullopt);
  EXPECT_TRUE(log.contains("[credential] entry 创建失败 (): invalid account: cannot be empty"));
}

TEST_F(CredentialManagerTest, ChunkedValuesAreCutIntoPiecesOfAThousandCharacters) {
  const std::string value = mixed_text(2500);
  ASSERT_TRUE(credentials.store_chunked_blocking("auth_cn_session", value).has_value());

  // 2500 characters make pieces of 1000, 1000 and 500, numbered from zero, and the count item
  // holds 3.
  EXPECT_THAT(keychain.accounts(kService),
              ElementsAre("auth_cn_session", "auth_cn_session.c0", "auth_cn_session.c1", "auth_cn_session.c2"));
  EXPECT_EQ(stored("auth_cn_session"), "3");
  EXPECT_EQ(common::utf8::char_count(*stored("auth_cn_session.c0")), 1000u);
  EXPECT_EQ(common::utf8::char_count(*stored("auth_cn_session.c1")), 1000u);
  EXPECT_EQ(common::utf8::char_count(*stored("auth_cn_session.c2")), 500u);
  EXPECT_TRUE(common::utf8::is_valid(*stored("auth_cn_session.c1")));  // cut on character boundaries
  EXPECT_EQ(credentials.retrieve_chunked_blocking("auth_cn_session"), value);
}

TEST_F(CredentialManagerTest, EmptyChunkedValueIsOneEmptyPiece) {
  ASSERT_TRUE(credentials.store_chunked_blocking("auth_cn_empty", "").has_value());
  // An empty value still gets a piece and a count of 1, which keeps it distinct from a key that
  // was never stored.
  EXPECT_EQ(stored("auth_cn_empty"), "1");
  EXPECT_EQ(stored("auth_cn_empty.c0"), "");
  EXPECT_EQ(credentials.retrieve_chunked_blocking("auth_cn_empty"), "");
}

// A replacement goes into the set of piece names not in use, then the old pieces go.
TEST_F(CredentialManagerTest, ReplacementsAlternateBetweenTheTwoPieceSetsAndLeaveNoStalePieces) {
  ASSERT_TRUE(credentials.store_chunked_blocking("auth_intl_token", mixed_text(2001)).has_value());
  // The first value filled c0 to c2 (1000, 1000 and 1 characters). This one goes to c0~b, the
  // count item becomes 1~b, and the three plain pieces are removed.
  ASSERT_TRUE(credentials.store_chunked_blocking("auth_intl_token", "fake-short").has_value());
  EXPECT_THAT(keychain.accounts(kService), ElementsAre("auth_intl_token", "auth_intl_token.c0~b"));
  EXPECT_EQ(stored("auth_intl_token"), "1~b");
  EXPECT_EQ(credentials.retrieve_chunked_blocking("auth_intl_token"), "fake-short");

  // The names in use now end in ~b, so this store returns to the plain set: 1000 and 200
  // characters, count 2.
  ASSERT_TRUE(credentials.store_chunked_blocking("auth_intl_token", mixed_text(1200)).has_value());
  EXPECT_THAT(keychain.accounts(kService),
              ElementsAre("auth_intl_token", "auth_intl_token.c0", "auth_intl_token.c1"));
  EXPECT_EQ(stored("auth_intl_token"), "2");
  EXPECT_EQ(credentials.retrieve_chunked_blocking("auth_intl_token"), mixed_text(1200));

  ASSERT_TRUE(credentials.delete_chunked_blocking("auth_intl_token").has_value());
  EXPECT_THAT(keychain.accounts(kService), IsEmpty());
  EXPECT_EQ(credentials.retrieve_chunked_blocking("auth_intl_token"), std::nullopt);
}

TEST_F(CredentialManagerTest, AStoreWhoseSecondPieceFailsKeepsTheOldValueReadable) {
  const std::string old_value = "fake-old-" + mixed_text(2500);
  ASSERT_TRUE(credentials.store_chunked_blocking("auth_cn_session", old_value).has_value());
  // The second piece of the new value fails, whichever names the new pieces get.
  keychain.fail_writes(kService, "auth_cn_session.c1", "write denied");
  // Only writes fail here. The old value's own second piece is c1, and it must stay readable for
  // the check below.
  keychain.fail_writes(kService, "auth_cn_session.c1~b", "write denied");

  EXPECT_EQ(credentials.store_chunked_blocking("auth_cn_session", mixed_text(2500)).error(),
            "keyring 写入失败: write denied");
  // The count item was not rewritten, so it still names the plain set, which the failed store did
  // not touch.
  EXPECT_EQ(credentials.retrieve_chunked_blocking("auth_cn_session"), old_value);

  // The next store replaces the pieces the failed one left.
  keychain.clear_failures();
  // The plain set is still the one in use, so this store writes over the leftover c0~b and then
  // removes the old plain pieces.
  ASSERT_TRUE(credentials.store_chunked_blocking("auth_cn_session", "fake-new").has_value());
  EXPECT_EQ(credentials.retrieve_chunked_blocking("auth_cn_session"), "fake-new");
  EXPECT_THAT(keychain.accounts(kService), ElementsAre("auth_cn_session", "auth_cn_session.c0~b"));
}

TEST_F(CredentialManagerTest, AFailedCountItemWriteKeepsTheOldValueReadable) {
  ASSERT_TRUE(credentials.store_chunked_blocking("auth_cn_count", "fake-old").has_value());
  // The new piece can be written, but until the count item changes, readers are still sent to the
  // old one.
  keychain.fail_writes(kService, "auth_cn_count", "write denied");
  EXPECT_EQ(credentials.store_chunked_blocking("auth_cn_count", "fake-new").error(), "keyring 写入失败: write denied");
  keychain.clear_failures();
  EXPECT_EQ(credentials.retrieve_chunked_blocking("auth_cn_count"), "fake-old");
}

TEST_F(CredentialManagerTest, MissingPieceMakesTheWholeValueMissing) {
  ASSERT_TRUE(credentials.store_chunked_blocking("auth_cn_x", mixed_text(2500)).has_value());
  // Takes out the middle one of three pieces. The remaining two are not joined into a shortened
  // value; the read gives nothing and logs the first gap.
  ASSERT_TRUE(credentials.delete_blocking("auth_cn_x.c1").has_value());
  log.clear();
  EXPECT_EQ(credentials.retrieve_chunked_blocking("auth_cn_x"), std::nullopt);
  EXPECT_THAT(log.lines(), ElementsAre("[credential] 分片缺失 auth_cn_x.c1（视为无凭证）"));
}

TEST_F(CredentialManagerTest, CountItemMustBeAPlainDecimalNumber) {
  // One leading plus is accepted; spaces, a minus and trailing characters are not. The largest
  // 64-bit value is read exactly, and one more is refused instead of wrapping round.
  const std::pair<std::string_view, std::optional<std::uint64_t>> table[] = {
      {"3", 3},         {"+3", 3},          {"0", 0},
      {" 3", std::nullopt}, {"3 ", std::nullopt}, {"", std::nullopt},
      {"+", std::nullopt},  {"-1", std::nullopt}, {"++3", std::nullopt},
      {"3a", std::nullopt}, {"18446744073709551615", UINT64_MAX}, {"18446744073709551616", std::nullopt},
  };
  for (const auto& [text, count] : table) {
    EXPECT_EQ(parse_chunk_count(text), count) << text;
  }
}

TEST_F(CredentialManagerTest, UnreadableCountReadsAsNoneAndDeletesOnlyTheCountItem) {
  ASSERT_TRUE(credentials.store_blocking("auth_cn_y.c0", "fake-piece").has_value());
  // The leading space makes the count unreadable, so a delete cannot tell which pieces belong to
  // it and leaves c0 in place.
  ASSERT_TRUE(credentials.store_blocking("auth_cn_y", " 1").has_value());
  EXPECT_EQ(credentials.retrieve_chunked_blocking("auth_cn_y"), std::nullopt);
  ASSERT_TRUE(credentials.delete_chunked_blocking("auth_cn_y").has_value());
  EXPECT_THAT(keychain.accounts(kService), ElementsAre("auth_cn_y.c0"));
}

TEST_F(CredentialManagerTest, CountZeroReadsAsTheEmptyText) {
  // A store writes 1 for an empty value, so the zero is put in directly; with no pieces to join,
  // the result is the empty text.
  ASSERT_TRUE(credentials.store_blocking("auth_cn_zero", "0").has_value());
  EXPECT_EQ(credentials.retrieve_chunked_blocking("auth_cn_zero"), "");
}

TEST_F(CredentialManagerTest, HugeCountFromAPageNeitherLoopsNorTrustsIt) {
  // The plain credential commands accept any key, so a page can write a count item directly.
  ASSERT_TRUE(credentials.store_blocking("auth_cn_evil", "99999999999999").has_value());
  // The count is far over the limit of 1000 pieces, so the read gives nothing, while a delete
  // still removes the count item.
  EXPECT_EQ(credentials.retrieve_chunked_blocking("auth_cn_evil"), std::nullopt);
  ASSERT_TRUE(credentials.delete_chunked_blocking("auth_cn_evil").has_value());
  EXPECT_THAT(keychain.accounts(kService), IsEmpty());
}

TEST_F(CredentialManagerTest, DeleteStopsAtTheFirstMissingPiece) {
  ASSERT_TRUE(credentials.store_blocking("auth_cn_gap.c0", "a").has_value());
  // A count of 1000 is within the limit, yet only c0 exists. Stopping at c1 keeps the log at three
  // lines rather than one for each of the 999 absent pieces; the count item is still deleted
  // afterwards.
  ASSERT_TRUE(credentials.store_blocking("auth_cn_gap", "1000").has_value());
  log.clear();
  ASSERT_TRUE(credentials.delete_chunked_blocking("auth_cn_gap").has_value());
  EXPECT_THAT(log.lines(), ElementsAre("[credential] 已删除: auth_cn_gap.c0",
                                       "[credential] 删除 auth_cn_gap.c1: 不存在（幂等成功）",
                                       "[credential] 已删除: auth_cn_gap"));
}

TEST_F(CredentialManagerTest, ValuesOverTheChunkLimitAreRefusedAndTheOldValueStays) {
  ASSERT_TRUE(credentials.store_chunked_blocking("auth_cn_big", "fake-old").has_value());
  // One character over 1000 pieces of 1000. The refusal leaves the stored items as they were, and
  // the value of exactly 1000000 characters below is accepted.
  const std::string too_long(CredentialManager::kMaxChunks * CredentialManager::kChunkChars + 1, 'x');
  EXPECT_EQ(credentials.store_chunked_blocking("auth_cn_big", too_long).error(), "凭证过长: 1000001 个字符（上限 1000000）");
  EXPECT_EQ(credentials.retrieve_chunked_blocking("auth_cn_big"), "fake-old");

  const std::string longest(CredentialManager::kMaxChunks * CredentialManager::kChunkChars, 'x');
  ASSERT_TRUE(credentials.store_chunked_blocking("auth_cn_big", longest).has_value());
  EXPECT_EQ(credentials.retrieve_chunked_blocking("auth_cn_big"), longest);
}

TEST_F(CredentialManagerTest, FailedPieceWriteStopsBeforeTheCountItem) {
  // With no earlier value the plain names are used: c0 is written, c1 fails, and neither c2 nor
  // the count item follows. The c0 left behind belongs to no value.
  keychain.fail_item(kService, "auth_cn_z.c1", "write denied");
  const auto result = credentials.store_chunked_blocking("auth_cn_z", mixed_text(2500));
  EXPECT_EQ(result.error(), "keyring 写入失败: write denied");
  EXPECT_THAT(keychain.accounts(kService), ElementsAre("auth_cn_z.c0"));
  EXPECT_TRUE(log.contains("[credential] 分片写入失败 auth_cn_z.c1: keyring 写入失败: write denied"));
}

TEST_F(CredentialManagerTest, AnOldPieceThatCannotBeRemovedIsLeftBehindAndTheNewValueStands) {
  ASSERT_TRUE(credentials.store_chunked_blocking("auth_cn_w", mixed_text(1500)).has_value());
  // The old value has pieces c0 and c1. The new one goes to c0~b, so this failure only meets the
  // removal of old pieces, which is logged and does not fail the store.
  keychain.fail_item(kService, "auth_cn_w.c1", "delete denied");
  ASSERT_TRUE(credentials.store_chunked_blocking("auth_cn_w", "fake-new").has_value());
  EXPECT_TRUE(log.contains("[credential] 旧分片删除失败 auth_cn_w: keyring 删除失败: delete denied"));
  keychain.clear_failures();
  EXPECT_EQ(stored("auth_cn_w"), "1~b");
  EXPECT_EQ(credentials.retrieve_chunked_blocking("auth_cn_w"), "fake-new");
}

TEST_F(CredentialManagerTest, CountItemsNameTheirPieceSet) {
  EXPECT_EQ(parse_chunk_count_item("3"), (ChunkCount{3, PieceSet::Plain}));
  EXPECT_EQ(parse_chunk_count_item("3~b"), (ChunkCount{3, PieceSet::Alternate}));
  // The suffix needs a number before it, and only one suffix is taken off: 3~b~b leaves 3~b, which
  // is not a plain number.
  EXPECT_EQ(parse_chunk_count_item("~b"), std::nullopt);
  EXPECT_EQ(parse_chunk_count_item("3~b~b"), std::nullopt);
  EXPECT_EQ(parse_chunk_count_item(" 3~b"), std::nullopt);
  EXPECT_EQ(chunk_count_item({12, PieceSet::Alternate}), "12~b");
  // The set's suffix comes after the piece number, so the two sets never share a name for the same
  // key and number.
  EXPECT_EQ(chunk_key("auth_cn_k", 4, PieceSet::Alternate), "auth_cn_k.c4~b");
}

TEST_F(CredentialManagerTest, NoValueEverAppearsInALogLine) {
  // 1212 characters give two pieces, so storing, reading and deleting all go through the chunked
  // path with the marker text in the first piece.
  ASSERT_TRUE(credentials.store_chunked_blocking("auth_cn_secret", "fake-secret-" + mixed_text(1200)).has_value());
  ASSERT_TRUE(credentials.retrieve_chunked_blocking("auth_cn_secret").has_value());
  ASSERT_TRUE(credentials.delete_chunked_blocking("auth_cn_secret").has_value());
  // Without this check the loop would pass on an empty log and prove nothing.
  ASSERT_FALSE(log.lines().empty());
  for (const auto& line : log.lines()) {
    EXPECT_EQ(line.find("fake-secret"), std::string::npos) << line;
  }
}

}  // namespace
}  // namespace talvoro::platform
