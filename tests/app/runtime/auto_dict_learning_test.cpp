// The auto-dictionary candidate loop against the fake voice proxy's analysis route and a user
// dictionary over a real database file: what it asks, each reason it skips a candidate or stops, the
// rate limit, the write outcomes and the learned entry reaching the runtime dictionary.

#include "app/runtime/auto_dict_learning.hpp"

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/async_runtime/async_runtime.hpp"
#include "core/user_dictionary_service/stored_user_dictionary_service.hpp"
#include "support/doubles/text_doubles.hpp"
#include "support/event_recorder.hpp"
#include "support/fake_voice_proxy.hpp"
#include "support/log_capture.hpp"
#include "support/manual_clock.hpp"
#include "support/storage_sandbox.hpp"
#include "support/test_credentials.hpp"

namespace talvoro::testing {
namespace {

using common::json::Json;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Drives the candidate loop from end to end: a list of inserted texts and the field's current text
// go in, and the results are read back from the log, the recorded events, the proxy's requests and
// the dictionary. For one candidate the order is local safeguard, question to the model,
// validation of its answer, rate limit, then write. Some failures pass on to the next candidate
// and others end the run, so many tests supply two and count how far the loop got. The reply below
// is the one that passes validation for the edit from 拆GPT to ChatGPT.
constexpr std::string_view kLearnReply =
    R"({"learn":true,"term":"ChatGPT","aliases":["拆GPT"],"confidence":0.9,"reason_code":"asr_error"})";

// The app name turns up in the log lines and in the request. The empty window title is still sent,
// as an empty string.
const core::FocusSnapshot kWeChat{.app_name = "微信", .app_executable = "com.tencent.xinWeChat", .window_title = ""};

// Runs with two candidates need different trace ids, since the id and the index are what tell
// their log lines apart.
core::InjectionRecord inserted(std::string text, std::string trace_id = "trace-1") {
  return core::InjectionRecord{.trace_id = std::move(trace_id), .focus = kWeChat, .inserted_text = std::move(text)};
}

// The aliases and the confidence are pasted in as raw JSON, so callers pass a whole array such as
// ["拆GPT"] and a bare number. The term is quoted but not escaped. The doubled braces are literal
// ones to fmt.
std::string reply_with(std::string_view term, std::string_view aliases, std::string_view confidence) {
  return fmt::format(R"({{"learn":true,"term":"{}","aliases":{},"confidence":{}}})", term, aliases, confidence);
}

class CandidateLoopTest : public StorageSandbox, public ::testing::Test {
 protected:
  void SetUp() override {
    // The service is built on this handle, so the database has to be open first. A failure here is
    // fatal and keeps the test body from running with a null dictionary service.
    ASSERT_TRUE(open_and_migrate(&db_));
    // The service shares the fixture's runtime dictionary, which is how a term learned through it
    // becomes visible to a test that reads that dictionary.
    user_dictionary = std::make_shared<core::StoredUserDictionaryService>(db_, std::vector<core::DictEntry>{},
                                                                          dictionary);
  }

  // Returns a new bundle whose pointers still lead to the fixture's dictionary service and rate
  // limit. A test may replace fields in its own copy, but slots taken through an unreplaced
  // limiter stay taken for the later runs of that test.
  app::auto_dict::LearningServices services() {
    // The slash at the end is deliberate input: tests that set their own address pass it without
    // one, so both forms have to reach the same route.
    return app::auto_dict::LearningServices{.voice_base_url = proxy.base_url() + "/",
                                            .credentials = test_proxy_credentials(),
                                            .network = async_runtime.network_executor(),
                                            .blocking_pool = async_runtime.blocking_executor(),
                                            .user_dictionary = user_dictionary,
                                            .rate_limit = rate_limit,
                                            .app = app};
  }

  void learn(std::vector<core::InjectionRecord> candidates, std::string current) {
    learn(std::move(candidates), std::move(current), services());
  }

  void learn(std::vector<core::InjectionRecord> candidates, std::string current,
             app::auto_dict::LearningServices with) {
    // The trigger's word is logged as it stands, while the request carries it with _action added.
    auto run = async_runtime.spawn(app::auto_dict::iterate_auto_dict_candidates(
        std::move(candidates), std::move(current), app::auto_dict::Trigger{"quillora_send", false}, std::move(with)));
    // The wait bounds a stuck loop and keeps the caller's local proxy alive until the loop has
    // finished. A failed assertion leaves just this helper, so the calling test still runs its own
    // checks afterwards.
    ASSERT_TRUE(run.wait_for(std::chrono::seconds(10)));
  }

  // Matches the skip lines alone; a learned term or an appended alias is logged under [auto_dict]
  // and does not appear here.
  std::vector<std::string> skips() const { return log.with_prefix("[auto_dict_skip]"); }
  std::size_t analysis_requests() const { return proxy.requests("POST", kAnalyzePath).size(); }

  LogCapture log;
  ManualClock clock;
  FakeVoiceProxy proxy;
  framework::AppHandle app;
  // Built from the app handle, so it must stay declared after it; members are initialised in the
  // order of declaration.
  EventRecorder events{app};
  std::shared_ptr<adapters::storage::DatabaseManager> db_;
  std::shared_ptr<core::SharedDictionary> dictionary =
      std::make_shared<core::SharedDictionary>(core::build_runtime_dictionary({}));
  std::shared_ptr<core::UserDictionaryService> user_dictionary;
  // Takes the clock declared above, which lets a test move the limiter's minute by hand. With this
  // maximum, three terms fit in a minute and a fourth is refused.
  std::shared_ptr<common::Guarded<core::AutoDictRateLimit>> rate_limit =
      std::make_shared<common::Guarded<core::AutoDictRateLimit>>(core::AutoDictRateLimit::kRuntimeMax, clock);
  common::AsyncRuntime async_runtime;  // last: its tasks use everything above
};

TEST_F(CandidateLoopTest, ALearnedTermIsAskedForWrittenAnnouncedAndReachesTheDictionary) {
  proxy.reply("POST", std::string(kAnalyzePath), {FakeReply::json(std::string(kLearnReply))});
  learn({inserted("我用拆GPT写周报")}, "我用ChatGPT写周报");

  const auto requests = proxy.requests("POST", kAnalyzePath);
  // Fatal, because the lines below index the first request.
  ASSERT_EQ(requests.size(), 1U);
  // The body is compared as text, so the order of the keys and the lack of spaces matter too.
  EXPECT_EQ(requests[0].body,
            R"({"trace_id":"trace-1","app_name":"微信","window_title":"","original_inserted_text":"我用拆GPT写周报",)"
            R"("current_input_text":"我用ChatGPT写周报","trigger_reason":"quillora_send_action"})");
  EXPECT_EQ(requests[0].header("X-Voice-Token"), kTestMachineToken);
  // The line gives sizes and a bucket, not the term: ChatGPT has 7 characters, and 0.9 is the
  // lowest confidence called very_high. The candidate is a zero-based index over the count, so 0/1
  // is the first of one.
  EXPECT_TRUE(log.contains("[auto_dict_model] learn=true term_len=7 alias_count=1 confidence_bucket=very_high "
                           "reason_code=Some(\"asr_error\") candidate=0/1 trace=trace-1"));
  EXPECT_TRUE(log.contains("[auto_dict] learned: id=1, term_len=7 trigger=quillora_send app=微信 candidate=0/1 "
                           "trace=trace-1"));
  const auto learned = events.named("auto_dict_learned");
  ASSERT_EQ(learned.size(), 1U);
  EXPECT_EQ(learned[0].payload.dump(), R"({"entry_id":1,"wrong_term":"拆GPT","correct_term":"ChatGPT"})");

  // The next dictation hears the term as a hotword and gets the misheard form replaced.
  auto installed = dictionary->read();
  ASSERT_TRUE(installed);
  std::vector<std::string> hotword_terms;
  for (const core::Hotword& hotword : (**installed)->hotwords_for_domain(core::Domain::General)) {
    hotword_terms.push_back(hotword.term);
  }
  EXPECT_THAT(hotword_terms, ::testing::Contains("ChatGPT"));
  const auto applied = (**installed)->apply_aliases_for_domain_guarded(core::Domain::General, "打开拆GPT");
  ASSERT_TRUE(applied);
  EXPECT_EQ(applied->text, "打开ChatGPT");
  // 周报 occurs in both the inserted and the current text but not in the term or the alias, so
  // finding it in a log line would mean that the user's own sentence had been logged.
  EXPECT_THAT(log.lines(), ::testing::Not(::testing::Contains(::testing::HasSubstr("周报"))));
}

TEST_F(CandidateLoopTest, EachSkipReasonAndWhetherTheLoopGoesOn) {
  struct Case {
    std::string name;
    std::vector<FakeReply> replies;
    std::vector<core::InjectionRecord> candidates;
    std::string current;
    std::vector<std::string> skipped;  // the skip lines, in order
    // Together with the skip lines this shows whether the loop went on: after HTTP 500 the second
    // candidate makes it 2, while a field of 5001 characters ends the run at 0.
    std::size_t requests;
  };
  const std::string ok = std::string(kLearnReply);
  // The exhausted line comes only when the last candidate has failed too. In the first row the
  // second candidate is learned, which ends the run, so the no_change line stands alone.
  const Case cases[] = {
      {"unchanged insert, the next one is tried",
       {FakeReply::json(ok)},
       {inserted("我用ChatGPT写周报", "trace-a"), inserted("我用拆GPT写周报", "trace-b")},
       "我用ChatGPT写周报",
       {"[auto_dict_skip] reason=no_change stage=safeguard trigger=quillora_send app=微信 candidate=0/2 trace=trace-a"},
       1},
      {"field too long, nothing is asked",
       {FakeReply::json(ok)},
       {inserted("拆GPT", "trace-a"), inserted("拆GPT", "trace-b")},
       std::string(5001, 'x'),
       {"[auto_dict_skip] reason=current_too_long stage=safeguard trigger=quillora_send app=微信 candidate=0/2 "
        "trace=trace-a"},
       0},
      {"HTTP 500, the next one is tried",
       {FakeReply::json("{}", 500), FakeReply::json(ok)},
       {inserted("我用拆GPT写周报", "trace-a"), inserted("我用拆GPT写周报", "trace-b")},
       "我用ChatGPT写周报",
       {"[auto_dict_skip] reason=proxy_call_failed stage=presend trigger=quillora_send app=微信 candidate=0/2 "
        "err_class=http_status trace=trace-a"},
       2},
      {"unreadable reply",
       {FakeReply::text("<html>")},
       {inserted("我用拆GPT写周报")},
       "我用ChatGPT写周报",
       {"[auto_dict_skip] reason=proxy_call_failed stage=presend trigger=quillora_send app=微信 candidate=0/1 "
        "err_class=bad_response trace=trace-1",
        "[auto_dict_skip] reason=all_candidates_exhausted stage=dispatch trigger=quillora_send app=微信 "
        "candidate_count=1"},
       1},
      {"the model says no",
       {FakeReply::json(R"({"learn":false})")},
       {inserted("我用拆GPT写周报")},
       "我用ChatGPT写周报",
       {"[auto_dict_skip] reason=local_validate_model_learn_false stage=presend trigger=quillora_send app=微信 "
        "candidate=0/1 trace=trace-1",
        "[auto_dict_skip] reason=all_candidates_exhausted stage=dispatch trigger=quillora_send app=微信 "
        "candidate_count=1"},
       1},
      {"confidence just under the threshold",
       {FakeReply::json(reply_with("ChatGPT", R"(["拆GPT"])", "0.7499"))},
       {inserted("我用拆GPT写周报")},
       "我用ChatGPT写周报",
       {"[auto_dict_skip] reason=local_validate_confidence_too_low stage=presend trigger=quillora_send app=微信 "
        "candidate=0/1 trace=trace-1",
        "[auto_dict_skip] reason=all_candidates_exhausted stage=dispatch trigger=quillora_send app=微信 "
        "candidate_count=1"},
       1},
      {"an alias the edit does not show",
       {FakeReply::json(reply_with("ChatGPT", R"(["查GPT"])", "0.9"))},
       {inserted("我用拆GPT写周报")},
       "我用ChatGPT写周报",
       {"[auto_dict_skip] reason=alias_check_alias_not_in_original stage=presend trigger=quillora_send app=微信 "
        "candidate=0/1 trace=trace-1",
        "[auto_dict_skip] reason=all_candidates_exhausted stage=dispatch trigger=quillora_send app=微信 "
        "candidate_count=1"},
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The log belongs to the fixture, so the lines of the row before would otherwise be counted
    // again.
    log.clear();
    // A proxy of its own gives the row its own replies and a request count that starts at zero.
    FakeVoiceProxy fresh;
    fresh.reply("POST", std::string(kAnalyzePath), c.replies);
    app::auto_dict::LearningServices with = services();
    with.voice_base_url = fresh.base_url();
    // A double in place of the real database, so that a term learned in one row is not already
    // there in the next.
    auto dictionary_double = std::make_shared<FakeUserDictionaryService>();
    dictionary_double->answer = core::auto_dictionary_write::Learned{core::UserDictionaryEntry{.id = 1, .term = "ChatGPT"}};
    with.user_dictionary = dictionary_double;
    // Rows that learn a term take a slot, and sharing one limiter could make a later row fail as
    // rate_limited instead of for its own reason.
    with.rate_limit = std::make_shared<common::Guarded<core::AutoDictRateLimit>>(core::AutoDictRateLimit::kRuntimeMax, clock);
    learn(c.candidates, c.current, with);
    EXPECT_EQ(skips(), c.skipped);
    EXPECT_EQ(fresh.requests("POST", kAnalyzePath).size(), c.requests);
  }
}

// The connection fails before any HTTP status exists, so the class is http_connect rather than
// http_status. The loop moves on as it does after a bad reply, and with one candidate that means
// it is exhausted.
TEST_F(CandidateLoopTest, AnUnreachableServiceOnlyCostsItsCandidate) {
  RefusedPort refused;
  app::auto_dict::LearningServices with = services();
  with.voice_base_url = refused.base_url();
  learn({inserted("我用拆GPT写周报")}, "我用ChatGPT写周报", with);
  EXPECT_THAT(skips(), ElementsAre("[auto_dict_skip] reason=proxy_call_failed stage=presend trigger=quillora_send "
                                   "app=微信 candidate=0/1 err_class=http_connect trace=trace-1",
                                   "[auto_dict_skip] reason=all_candidates_exhausted stage=dispatch "
                                   "trigger=quillora_send app=微信 candidate_count=1"));
}

TEST_F(CandidateLoopTest, WriteOutcomesEndOrContinueTheLoop) {
  struct Case {
    std::string name;
    std::expected<core::AutoDictionaryWriteResult, std::string> answer;
    bool write_throws;
    std::string line;  // the outcome's line for the first candidate
    // The two candidates are alike and get the same answer, so 2 means that the loop went on after
    // the first write and 1 that it stopped there. Only the constraint error lets it go on.
    std::size_t writes;
  };
  // The two aliases here are what alias_count=2 reports, and the id and the term's 7 characters
  // appear in the same line.
  const core::UserDictionaryEntry entry{.id = 9, .term = "ChatGPT", .aliases = {"拆GPT", "叉GPT"}, .source = "auto"};
  const Case cases[] = {
      {"constraint error, next candidate", std::unexpected(std::string("UNIQUE constraint failed")), false,
       "[auto_dict_skip] reason=write_err stage=write trigger=quillora_send app=微信 candidate=0/2 "
       "err_class=db_constraint trace=trace-a",
       2},
      {"already there", core::auto_dictionary_write::AlreadyExists{}, false,
       "[auto_dict_skip] reason=term_already_exists_or_alias_duplicate stage=write trigger=quillora_send app=微信 "
       "candidate=0/2 trace=trace-a",
       1},
      {"alias appended", core::auto_dictionary_write::AliasAppended{entry}, false,
       "[auto_dict] alias_appended: id=9, term_len=7 alias_count=2 trigger=quillora_send app=微信 candidate=0/2 "
       "trace=trace-a",
       1},
      {"the write job fails", core::auto_dictionary_write::AlreadyExists{}, true,
       "[auto_dict_skip] reason=spawn_join_err stage=write trigger=quillora_send app=微信 candidate=0/2 "
       "panicked=true trace=trace-a",
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log.clear();
    FakeVoiceProxy fresh;
    // One reply is queued although the constraint row asks twice, so that row relies on the fake
    // giving its last reply again.
    fresh.reply("POST", std::string(kAnalyzePath), {FakeReply::json(std::string(kLearnReply))});
    auto dictionary_double = std::make_shared<FakeUserDictionaryService>();
    dictionary_double->answer = c.answer;
    dictionary_double->write_throws = c.write_throws;
    app::auto_dict::LearningServices with = services();
    with.voice_base_url = fresh.base_url();
    with.user_dictionary = dictionary_double;
    // Room for ten, so that the second write of a row cannot be stopped by the limit instead of by
    // the outcome under test.
    with.rate_limit = std::make_shared<common::Guarded<core::AutoDictRateLimit>>(10, clock);
    learn({inserted("我用拆GPT写周报", "trace-a"), inserted("我用拆GPT写周报", "trace-b")}, "我用ChatGPT写周报",
          with);
    // Looks for the line rather than comparing the whole log, since the constraint row also logs
    // its second candidate and the appended alias is not a skip line.
    EXPECT_TRUE(log.contains(c.line));
    EXPECT_EQ(dictionary_double->writes.size(), c.writes);
    // An appended alias is logged but not announced as learned. The recorder is not reset between
    // rows, so an event from an earlier row would fail here as well.
    EXPECT_THAT(events.named("auto_dict_learned"), IsEmpty());
  }
}

// The spaces around the term are trimmed before it is stored. A confidence of 0.75 is just enough,
// where 0.7499 is refused above, and a reply without aliases leaves wrong_term empty instead of
// being rejected.
TEST_F(CandidateLoopTest, WithoutAliasesTheTermIsLearnedAlone) {
  proxy.reply("POST", std::string(kAnalyzePath), {FakeReply::json(R"({"learn":true,"term":" 飞书 ","confidence":0.75})")});
  learn({inserted("打开非书")}, "打开飞书");
  const auto learned = events.named("auto_dict_learned");
  ASSERT_EQ(learned.size(), 1U);
  EXPECT_EQ(learned[0].payload.dump(), R"({"entry_id":1,"wrong_term":"","correct_term":"飞书"})");
}

TEST_F(CandidateLoopTest, AFourthTermWithinAMinuteIsRateLimitedAndStopsTheLoop) {
  const std::vector<std::pair<std::string, std::string>> terms{
      {"飞书", "非书"}, {"钉钉", "丁丁"}, {"企微", "奇微"}, {"腾讯", "藤讯"}};
  // One reply per run is enough: the first three runs end once their first candidate is learned,
  // and the fourth ends at the limit.
  std::vector<FakeReply> replies;
  for (const auto& [term, alias] : terms) {
    replies.push_back(FakeReply::json(reply_with(term, fmt::format(R"(["{}"])", alias), "0.9")));
  }
  proxy.reply("POST", std::string(kAnalyzePath), replies);
  for (const auto& [term, alias] : terms) {
    // The runs fall at 10, 20, 30 and 40 seconds. The first three take the slots, and at 40 the
    // oldest is only 30 seconds old, so the fourth is refused.
    clock.advance(std::chrono::seconds(10));
    learn({inserted("打开" + alias, "trace-" + term), inserted("打开" + alias, "trace-2-" + term)}, "打开" + term);
  }
  EXPECT_EQ(events.named("auto_dict_learned").size(), 3U);
  // The limit is checked after the model has answered, so the refused term has already cost a
  // request.
  EXPECT_EQ(skips().back(), "[auto_dict_skip] reason=rate_limited stage=presend trigger=quillora_send app=微信 "
                            "candidate=0/2 trace=trace-腾讯");
  EXPECT_EQ(analysis_requests(), 4U);  // the second candidate of the refused run is not asked about

  // A minute after the first write a slot is free again.
  clock.advance(std::chrono::seconds(31));
  // It is now 71 seconds, 61 after the first write, so that slot has lapsed while those of 20 and
  // 30 still count. The refusal at 40 must not have taken a slot itself, or this term would be
  // refused too.
  proxy.reply("POST", std::string(kAnalyzePath), {FakeReply::json(reply_with("腾讯", R"(["藤讯"])", "0.9"))});
  learn({inserted("打开藤讯")}, "打开腾讯");
  EXPECT_EQ(events.named("auto_dict_learned").size(), 4U);
}

// The slot is taken before the dictionary is looked for, so a run that cannot write still uses up
// part of the minute. The loop also stops there, as the second candidate would find no dictionary
// either.
TEST_F(CandidateLoopTest, WithoutADictionaryNothingIsWrittenButASlotIsTaken) {
  proxy.reply("POST", std::string(kAnalyzePath), {FakeReply::json(std::string(kLearnReply))});
  app::auto_dict::LearningServices with = services();
  with.user_dictionary = nullptr;
  learn({inserted("我用拆GPT写周报"), inserted("我用拆GPT写周报", "trace-2")}, "我用ChatGPT写周报", with);
  EXPECT_THAT(skips(), ElementsAre("[auto_dict_skip] reason=user_dict_service_none stage=presend "
                                   "trigger=quillora_send app=微信 candidate=0/2 trace=trace-1"));
  EXPECT_EQ(analysis_requests(), 1U);
  auto limiter = rate_limit->lock();
  ASSERT_TRUE(limiter);
  // Asking takes a slot as well, so these calls measure what is left: two succeed and the third
  // fails, which means that the run above took exactly one of the three.
  EXPECT_TRUE((*limiter)->check_and_record());
  EXPECT_TRUE((*limiter)->check_and_record());
  EXPECT_FALSE((*limiter)->check_and_record());
}

}  // namespace
}  // namespace talvoro::testing
