/*
 * Checks what becomes of a recording once its stream has failed: whether it is uploaded over HTTP,
 * how often and in which format, and what the caller's StreamingStats say afterwards. The tests
 * fill in the stats first, run the fallback to its end through fall_back, and then compare the
 * result, the changed stats, the requests that reached the fake proxy and the captured log lines.
 * Requests pile up over a whole test, so a loop over several uploads has to count from a mark
 * taken before each one.
 */
#include "core/asr_orchestrator/streaming_fallback.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/fake_voice_proxy.hpp"
#include "support/io_thread.hpp"
#include "support/log_capture.hpp"

namespace talvoro::core {
namespace {
namespace asio = boost::asio;
using talvoro::testing::FakeReply;
using talvoro::testing::FakeVoiceProxy;
using talvoro::testing::IoThread;
using talvoro::testing::LogCapture;

// The one-shot encoder as the chain calls it: the real one, or one that fails with a class label.
OggOpusUploadEncoder failing_encoder(std::string label) {
  // The closure owns the label because the encoder outlives this call. It ignores the audio and
  // hands out a copy of the label as the error.
  return [label = std::move(label)](std::span<const std::uint8_t>,
                                    std::uint32_t) -> std::expected<std::vector<std::uint8_t>, std::string> {
    return std::unexpected(label);
  };
}

// Everything but stats is taken by value, so the coroutine frame owns it. The caller must keep
// stats alive until the coroutine has finished.
asio::awaitable<std::optional<AsrResult>> falling_back(AsrHttpUploader uploader, StreamingStats& stats,
                                                       bool provider_scoped, std::vector<std::uint8_t> pcm,
                                                       std::string base_url, bool force_pcm) {
  std::vector<std::string> hotwords{"词"};
  co_return co_await run_request_scoped_streaming_fallback(std::move(uploader), stats, provider_scoped, std::move(pcm),
                                                           std::move(base_url), std::string("trace-f"),
                                                           std::move(hotwords), std::string("zh"), force_pcm);
}

class StreamingFallbackTest : public ::testing::Test {
 protected:
  // Blocks until the fallback has ended, so stats may be read as soon as this returns.
  AsrResult fall_back(StreamingStats& stats, std::size_t pcm_bytes, bool provider_scoped = false,
                      bool force_pcm = false, OggOpusUploadEncoder encoder = ogg_opus_upload_encoder()) {
    auto client = http::HttpClient::create(io.executor());
    EXPECT_TRUE(client.has_value());
    AsrHttpUploader uploader{std::move(*client), nullptr, std::move(encoder)};
    std::vector<std::uint8_t> pcm(pcm_bytes, 0);
    for (std::size_t i = 0; i < pcm.size(); ++i) {
      // A fixed pattern that repeats after 256 bytes. The cast wraps: byte 7 is 259 - 256 = 3.
      pcm[i] = static_cast<std::uint8_t>(i * 37);
    }
    return *io.run(falling_back(std::move(uploader), stats, provider_scoped, std::move(pcm), proxy.base_url(), force_pcm));
  }

  // Members are destroyed in reverse order, so io goes first, while proxy and logs still exist.
  LogCapture logs;
  FakeVoiceProxy proxy;
  IoThread io;
};

TEST_F(StreamingFallbackTest, ProviderScopedRequestsAreRefusedWithoutAWord) {
  // Seeded with the opposite of what the refusal must leave, so the checks cannot pass on old
  // values. The 4096 bytes rule out an empty recording as the cause.
  StreamingStats stats{.fallback_path = "opus_http", .final_path = "streaming", .fallback_to_batch = true};
  const auto result = fall_back(stats, 4096, true);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "[asr-stream] provider-scoped stream failed; cross-provider fallback disabled [ERR_ASR_009]");
  EXPECT_FALSE(stats.fallback_to_batch);
  EXPECT_EQ(stats.fallback_path, "none");
  EXPECT_EQ(stats.final_path, "failed");
  EXPECT_TRUE(proxy.requests().empty());
  EXPECT_TRUE(logs.lines().empty());
}

TEST_F(StreamingFallbackTest, AnEmptyRecordingIsNotUploaded) {
  StreamingStats stats{.fallback_to_batch = true};
  const auto result = fall_back(stats, 0);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "[asr-stream] fallback 无可用音频数据");
  // Unlike the provider-scoped refusal, an empty recording leaves this flag set; just the two
  // paths change.
  EXPECT_TRUE(stats.fallback_to_batch);
  EXPECT_EQ(stats.fallback_path, "none");
  EXPECT_EQ(stats.final_path, "failed");
  EXPECT_TRUE(proxy.requests().empty());
}

TEST_F(StreamingFallbackTest, UploadsOnceAsAnAutomaticRetryAndLogsWholeKilobytes) {
  struct Case {
    std::size_t bytes;
    bool force_pcm;
    std::string_view logged_kb;
    std::string_view path;
  };
  // 1023 bytes are no whole number of samples: the Opus encoding refuses them and PCM carries them.
  const Case cases[] = {{204800, false, "200", "opus_http"}, {1023, false, "0", "pcm_http"}, {4096, true, "4", "pcm_http"}};
  // Kilobytes are units of 1024 bytes, rounded down: 204800 gives 200, 1023 gives 0 and 4096 gives
  // 4. The last case holds whole samples, so it is force_pcm that selects PCM there.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    logs.clear();
    const std::size_t before = proxy.requests("POST", "/asr").size();
    StreamingStats stats{.fallback_to_batch = true};
    const auto result = fall_back(stats, c.bytes, false, c.force_pcm);
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(*result, (AsrFinalResult{"你好", "fake"}));
    EXPECT_EQ(stats.fallback_path, c.path);
    EXPECT_EQ(stats.final_path, c.path);
    EXPECT_EQ(logs.lines().front(),
              fmt::format("[asr-stream] ⚠ 流式失败, fallback HTTP POST ({}KB PCM, trace_id=trace-f)", c.logged_kb));
    const auto uploads = proxy.requests("POST", "/asr");
    ASSERT_EQ(uploads.size(), before + 1);
    const auto body = nlohmann::json::parse(uploads.back().body);
    EXPECT_EQ(body.at("provider"), "doubao_flash_http");
    EXPECT_EQ(body.at("retry_source"), "auto_fallback");
    EXPECT_EQ(body.at("is_retry"), true);
    EXPECT_EQ(body.at("language"), "zh");
    EXPECT_EQ(body.at("format"), c.path == "pcm_http" ? "pcm_16000_mono" : "ogg_opus");
  }
}

TEST_F(StreamingFallbackTest, FailedUploadsNameTheirPathAndTheCodeThatMatters) {
  struct Case {
    std::string_view name;
    std::vector<FakeReply> replies;
    std::optional<std::string> encode_failure;
    std::optional<std::string> earlier_code;
    std::string_view path;
    std::optional<std::string> upstream_error_code;
    std::string_view code_in_text;
  };
  // The stats and the error text may carry different codes: in the first case the stats keep the
  // encoder's label while the text names the code of the failed upload. The last case ends on
  // pcm_http with a working encoder and no force_pcm, hence a reply for the Opus upload and one
  // for the PCM upload.
  const Case cases[] = {
      {"encoding failed, then the PCM upload too",
       {FakeReply::json(R"({"error":"busy","code":"ERR_ASR_003"})", 500)},
       "encode_failed",
       std::nullopt,
       "pcm_http",
       "opus_encode:encode_failed",
       "[ERR_ASR_003]"},
      {"a registered code wins over the stream's",
       {FakeReply::json(R"({"error":"denied","code":"ERR_SEC_001"})", 401)},
       std::nullopt,
       "ERR_ASR_003",
       "opus_http",
       "ERR_SEC_001",
       "[ERR_SEC_001]"},
      {"without a code the stream's stays",
       {FakeReply::text("down", 502), FakeReply::text("down", 502)},
       std::nullopt,
       "ERR_ASR_003",
       "pcm_http",
       "ERR_ASR_003",
       "final_path=failed class=server"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name));
    proxy.reply("POST", "/asr", c.replies);
    StreamingStats stats{.upstream_error_code = c.earlier_code, .fallback_to_batch = true};
    // 3200 bytes are 1600 samples, or 100 ms at 16 kHz.
    const auto result =
        fall_back(stats, 3200, false, false, c.encode_failure ? failing_encoder(*c.encode_failure) : ogg_opus_upload_encoder());
    ASSERT_FALSE(result.has_value());
    EXPECT_THAT(result.error(), ::testing::StartsWith("[asr-http] final_path=failed"));
    EXPECT_THAT(result.error(), ::testing::HasSubstr(c.code_in_text));
    EXPECT_EQ(stats.fallback_path, c.path);
    EXPECT_EQ(stats.final_path, "failed");
    EXPECT_EQ(stats.upstream_error_code, c.upstream_error_code);
  }
}

}  // namespace
}  // namespace talvoro::core
