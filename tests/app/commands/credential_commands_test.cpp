// The credential and authorisation-value commands over the host keychain: the region and name rules,
// a long value through the pieces of the chunked store, a failed write that keeps the old value, and
// the one keychain lock every access holds.

#include <future>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/storage_location.hpp"
#include "platform/windows/credential/credential_manager.hpp"
#include "support/command_host.hpp"
#include "support/io_thread.hpp"
#include "support/log_capture.hpp"

namespace talvoro::testing {
namespace {

using common::json::Json;
using framework::PageReplyValue;

const std::string kRegionText = "invalid auth region; expected one of: intl, cn";
const std::string kNameText = "invalid auth value name; expected 1..=200 chars of [A-Za-z0-9._-]";

class CredentialCommandsTest : public ::testing::Test {
 protected:
  // The value key is added only when a value is passed, so get, has and remove can be called
  // without it, while an empty string is still sent as a value.
  PageReplyValue auth(const std::string& command, const std::string& region, const std::string& name,
                      std::optional<std::string> value = std::nullopt) {
    Json args{{"region", region}, {"name", name}};
    if (value) {
      args["value"] = *value;
    }
    return host.call("main", command, args);
  }
  std::vector<std::string> items() const { return host.keychain().accounts(service); }

  CommandHost host;
  const std::string service = common::app_storage_namespace();
};

// The case with both fields wrong fixes the order of the checks: it must give the region text.
// Region and name are matched as they stand, so " intl" is not trimmed and "CN" is not lowered.
TEST_F(CredentialCommandsTest, TheRegionIsCheckedBeforeTheNameAndNeitherTouchesTheKeychain) {
  struct Case {
    std::string label;
    std::string region;
    std::string name;
    std::string error;
  };
  const std::vector<Case> cases{
      {"upper-case region", "CN", "token", kRegionText},
      {"region with spaces", " intl", "token", kRegionText},
      {"other region", "us", "token", kRegionText},
      {"both invalid", "eu", "", kRegionText},
      {"empty name", "cn", "", kNameText},
      {"201 characters", "cn", std::string(201, 'a'), kNameText},
      {"space", "cn", "a b", kNameText},
      {"slash", "intl", "a/b", kNameText},
      {"non-ASCII letter", "cn", "café", kNameText},
  };
  for (const auto& c : cases) {
    for (const std::string command : {"store_auth_value", "get_auth_value", "has_auth_value", "remove_auth_value"}) {
      EXPECT_EQ(failure_of(auth(command, c.region, c.name, "v")), c.error) << c.label << " / " << command;
    }
  }
  EXPECT_THAT(items(), ::testing::IsEmpty());
  // 200 characters is the longest name allowed, one below the refused 201. The account is "auth_",
  // the region, "_" and the name, so the limit counts the name alone and not the prefix.
  const std::string longest(200, 'a');
  EXPECT_EQ(auth("store_auth_value", "intl", longest, "v"), kNullReply);
  EXPECT_THAT(items(), ::testing::Contains("auth_intl_" + longest));
}

TEST_F(CredentialCommandsTest, ALongValueGoesThroughThePiecesAndComesBackWhole) {
  std::string value;
  for (int i = 0; i < 2500; ++i) {
    value += i % 3 == 0 ? "值" : "v";  // characters, not bytes, make the pieces
  }
  LogCapture log;
  EXPECT_EQ(auth("store_auth_value", "cn", "session.token", value), kNullReply);
  EXPECT_EQ(items().size(), 4u) << "three pieces and the count";
  EXPECT_EQ(auth("get_auth_value", "cn", "session.token"), PageReplyValue(Json(value)));
  EXPECT_EQ(auth("has_auth_value", "cn", "session.token"), PageReplyValue(Json(true)));
  EXPECT_EQ(auth("get_auth_value", "intl", "session.token"), kNullReply) << "regions are apart";

  // Removal has to delete the count and every piece; a piece left behind would show in items().
  EXPECT_EQ(auth("remove_auth_value", "cn", "session.token"), kNullReply);
  EXPECT_EQ(auth("get_auth_value", "cn", "session.token"), kNullReply);
  EXPECT_EQ(auth("has_auth_value", "cn", "session.token"), PageReplyValue(Json(false)));
  EXPECT_THAT(items(), ::testing::IsEmpty());
  for (const auto& line : log.lines()) {
    // The value repeats 值vv, so any four characters of it in a row contain 值v, and even a short
    // logged fragment is caught.
    EXPECT_EQ(line.find("值v"), std::string::npos) << "a value was logged: " << line;
  }
}

// A missing value is null and an empty one is "", so the page can tell them apart.
TEST_F(CredentialCommandsTest, AnEmptyValueIsStoredAsEmptyText) {
  EXPECT_EQ(auth("get_auth_value", "cn", "never"), kNullReply);
  EXPECT_EQ(auth("has_auth_value", "cn", "never"), PageReplyValue(Json(false)));
  EXPECT_EQ(auth("store_auth_value", "cn", "empty", ""), kNullReply);
  EXPECT_EQ(auth("get_auth_value", "cn", "empty"), PageReplyValue(Json("")));
}

// The replacement is written beside the old pieces and switched over only when complete.
TEST_F(CredentialCommandsTest, AFailedWriteKeepsTheOldValue) {
  EXPECT_EQ(auth("store_auth_value", "cn", "token", "the old value"), kNullReply);
  // The first store leaves the alternate set free, so the replacement goes there and meets the
  // failing piece.
  host.keychain().fail_writes(service, platform::chunk_key("auth_cn_token", 1, platform::PieceSet::Alternate),
                              "keychain is read-only");
  // 2500 characters take several pieces, as in the long-value test, so the write really reaches
  // the piece that fails. The failure must leave the old pieces and their count in place for get
  // and has.
  const auto failed = auth("store_auth_value", "cn", "token", std::string(2500, 'n'));
  EXPECT_THAT(failure_of(failed), ::testing::HasSubstr("keychain is read-only"));
  EXPECT_EQ(auth("get_auth_value", "cn", "token"), PageReplyValue(Json("the old value")));
  EXPECT_EQ(auth("has_auth_value", "cn", "token"), PageReplyValue(Json(true)));
}

// A credential uses the page's key as the account name, with no prefix or region. A key that looks
// like an authorisation value, auth_cn_lookalike, is accepted like any other, and an empty secret
// still counts as present.
TEST_F(CredentialCommandsTest, CredentialsAreKeptUnderThePagesKeyAsOneItem) {
  LogCapture log;
  EXPECT_EQ(host.call("main", "has_credential", {{"key", "deepgram_api_key"}}), PageReplyValue(Json(false)));
  EXPECT_EQ(host.call("main", "store_credential", {{"key", "deepgram_api_key"}, {"secret", "dg-secret-1"}}), kNullReply);
  EXPECT_EQ(host.keychain().value_of(service, "deepgram_api_key"), std::optional<std::string>("dg-secret-1"));
  EXPECT_EQ(host.call("main", "store_credential", {{"key", "auth_cn_lookalike"}, {"secret", ""}}), kNullReply);
  EXPECT_EQ(host.call("main", "has_credential", {{"key", "auth_cn_lookalike"}}), PageReplyValue(Json(true)));

  EXPECT_EQ(host.call("main", "delete_credential", {{"key", "deepgram_api_key"}}), kNullReply);
  EXPECT_EQ(host.call("main", "delete_credential", {{"key", "deepgram_api_key"}}), kNullReply) << "a missing item too";
  EXPECT_EQ(host.call("main", "has_credential", {{"key", "deepgram_api_key"}}), PageReplyValue(Json(false)));
  for (const auto& line : log.lines()) {
    EXPECT_EQ(line.find("dg-secret-1"), std::string::npos) << line;
  }
}

// The same damaged item gives two answers: storing passes the keychain's text on, while
// has_credential reports false, so false does not prove that the item is absent.
TEST_F(CredentialCommandsTest, AKeychainFailureIsTheReply) {
  host.keychain().fail_item(service, "broken", "item damaged");
  EXPECT_THAT(failure_of(host.call("main", "store_credential", {{"key", "broken"}, {"secret", "s"}})),
              ::testing::HasSubstr("item damaged"));
  EXPECT_EQ(host.call("main", "has_credential", {{"key", "broken"}}), PageReplyValue(Json(false)));
}

// Takes the permit in a coroutine and parks it in held, which outlives the coroutine, so the lock
// stays taken until the test resets it. The shared pointers are passed by value so that the
// coroutine frame keeps them alive across a suspension. The result is false if the acquire gave no
// permit.
boost::asio::awaitable<bool> take_lock(std::shared_ptr<common::AsyncSemaphore> lock,
                                       std::shared_ptr<std::optional<common::AsyncSemaphore::Permit>> held) {
  auto permit = co_await lock->acquire();
  if (permit) {
    held->emplace(std::move(*permit));
  }
  co_return permit.has_value();
}

TEST_F(CredentialCommandsTest, EveryAccessWaitsForTheKeychainLock) {
  IoThread io;
  auto held = std::make_shared<std::optional<common::AsyncSemaphore::Permit>>();
  ASSERT_TRUE(io.run(take_lock(host.services().credential_lock, held)));

  auto store = host.page("main").start_invoke("store_credential", Json{{"key", "k"}, {"secret", "s"}});
  EXPECT_EQ(store.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  // It is not enough that the reply is late: the lock has to be taken before the write, so the
  // keychain must still lack the item.
  EXPECT_EQ(host.keychain().value_of(service, "k"), std::nullopt);
  // Destroying the permit gives it back; without this, store.get() would never return.
  held->reset();
  EXPECT_EQ(store.get(), kNullReply);
  EXPECT_EQ(host.keychain().value_of(service, "k"), std::optional<std::string>("s"));
  EXPECT_EQ(host.services().credential_lock->available(), 1u) << "released after the job";
}

}  // namespace
}  // namespace talvoro::testing
