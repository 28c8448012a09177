/*
 * Sends a whole recording to Deepgram in one POST and turns the reply into a final result.
 * run_deepgram_upload builds the address first, sends the audio, then checks transport, status and
 * body in that order; the first step that fails ends the run with its own error text. The reply
 * goes through nested readers, from response to results to channel to alternative, each handing
 * its text or its fault upward. No state is kept between calls.
 */
#include "core/asr_orchestrator/deepgram_byok.hpp"

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>
#include <fmt/format.h>

#include <utility>

#include "common/ascii.hpp"
#include "common/form_urlencoded.hpp"
#include "common/json_outside.hpp"
#include "common/log.hpp"
#include "common/utf8.hpp"
#include "core/proxy_route/proxy_route.hpp"

namespace talvoro::core {
namespace asio = boost::asio;
namespace json = common::json;
namespace log = common::log;
using json::Json;

namespace {

std::string_view failure_class_of_status(unsigned status) {
  // Tested before the 4xx range, which would otherwise report a refused key as "client".
  if (status == 401 || status == 403) {
    return "auth";
  }
  if (status >= 500 && status <= 599) {
    return "server";
  }
  if (status >= 400 && status <= 499) {
    return "client";
  }
  return "upstream";
}

// The reply's records. Any field of the wrong type, anywhere, makes the whole reply unreadable.
using ShapeResult = std::expected<std::string, std::string>;

ShapeResult read_alternative(const Json& value) {
  const auto record = json::RecordReader::open(value, {"DeepgramAlternative", 1, false});
  if (!record) {
    return std::unexpected(record.error());
  }
  const Json* transcript = record->find("transcript", 0);
  // A missing transcript is an empty text, not a fault.
  return transcript == nullptr ? std::string() : json::read_string(*transcript);
}

ShapeResult read_channel(const Json& value) {
  const auto record = json::RecordReader::open(value, {"DeepgramChannel", 1, false});
  if (!record) {
    return std::unexpected(record.error());
  }
  // The list is read as a whole before its first entry is picked, so a malformed second
  // alternative fails the reply even though its text would not be used.
  auto alternatives = record->required("alternatives", 0, [](const Json& list) {
    return json::read_list(list, read_alternative);
  });
  if (!alternatives) {
    return std::unexpected(std::move(alternatives.error()));
  }
  return alternatives->empty() ? std::string() : std::move(alternatives->front());
}

ShapeResult read_results(const Json& value) {
  const auto record = json::RecordReader::open(value, {"DeepgramResults", 1, false});
  if (!record) {
    return std::unexpected(record.error());
  }
  auto channels =
      record->required("channels", 0, [](const Json& list) { return json::read_list(list, read_channel); });
  if (!channels) {
    return std::unexpected(std::move(channels.error()));
  }
  return channels->empty() ? std::string() : std::move(channels->front());
}

ShapeResult read_response(const Json& value) {
  const auto record = json::RecordReader::open(value, {"DeepgramDirectResponse", 1, false});
  if (!record) {
    return std::unexpected(record.error());
  }
  auto results = record->optional("results", 0, read_results);
  if (!results) {
    return std::unexpected(std::move(results.error()));
  }
  // Absent results end as an empty text, so a reply of "{}" is a success without words.
  return results->value_or(std::string());
}

// A key given twice is JSON of the wrong shape; a text that ends inside a value is cut short; any other
// fault is no JSON at all.
JsonParseClass class_of_fault(json::OutsideJsonFault::Kind kind) {
  switch (kind) {
    case json::OutsideJsonFault::Kind::EndOfInput:
      return JsonParseClass::Eof;
    case json::OutsideJsonFault::Kind::DuplicateKey:
      return JsonParseClass::Data;
    default:
      return JsonParseClass::Syntax;
  }
}

// One char per byte, zero bytes included, so the body has exactly the length of the PCM.
std::string as_body(const std::vector<std::uint8_t>& pcm) { return std::string(pcm.begin(), pcm.end()); }

}  // namespace

std::string_view to_label(JsonParseClass parse_class) {
  switch (parse_class) {
    case JsonParseClass::Syntax:
      return "Syntax";
    case JsonParseClass::Data:
      return "Data";
    case JsonParseClass::Eof:
      return "Eof";
  }
  // Reached only by a value outside the enumerators; the switch handles each of them.
  return "Syntax";
}

std::string asr_byok_failure_message(unsigned status, std::size_t payload_len) {
  return fmt::format("[asr-byok] Deepgram failure status={} class={} payload_len={}", status,
                     failure_class_of_status(status), payload_len);
}

std::string asr_invalid_response_message(std::string_view tag, JsonParseClass parse_class, std::size_t payload_len) {
  return fmt::format("[{}] invalid response parse_class={} payload_len={}", tag, to_label(parse_class), payload_len);
}

std::expected<std::string, std::string> deepgram_listen_url(std::string_view listen_address,
                                                            const std::vector<std::string>& hotwords) {
  // The absolute-URI grammar has no fragment, so an address with "#..." fails here just as a
  // relative one does.
  const auto parsed = boost::urls::parse_absolute_uri(listen_address);
  if (!parsed) {
    return std::unexpected(fmt::format("[asr-byok] URL 构建失败: {}", parsed.error().message()));
  }
  // The key goes in a header: never over a connection anybody can read.
  if (common::ascii::to_lower(parsed->scheme()) != "https" || parsed->encoded_host().empty()) {
    return std::unexpected(std::string("[asr-byok] URL 构建失败: not an https address"));
  }
  // Raw PCM has no header to describe itself, so rate, encoding and channels must match what the
  // caller puts in the body. A change of the 16 kHz upload format has to be made here too.
  common::FormPairs pairs{{"model", "nova-2"},   {"language", "zh"},     {"punctuate", "true"},
                          {"sample_rate", "16000"}, {"encoding", "linear16"}, {"channels", "1"}};
  // Terms are taken in list order, so with 60 hotwords the last 10 are dropped. Blank or repeated
  // terms are not filtered and count towards the limit.
  for (std::size_t i = 0; i < hotwords.size() && i < kDeepgramMaxKeyterms; ++i) {
    pairs.emplace_back("keyterm", fmt::format("{}:2", hotwords[i]));
  }
  // The parse result only views the caller's text; this owning copy is what can be changed.
  boost::urls::url url(*parsed);
  const std::string existing(url.encoded_query());
  const std::string added = common::form_urlencode(pairs);
  // A query already in the address is kept in front: "a=1" becomes "a=1&model=nova-2&...". The
  // added pairs are already encoded, hence the setter for encoded text.
  url.set_encoded_query(existing.empty() ? added : existing + "&" + added);
  return std::string(url.buffer());
}

// Works in two stages: faults of the JSON text are classed by their kind, while a fault found by
// the record readers is Data whatever its cause. The readers' own texts are dropped here, so
// callers see just the class.
std::expected<std::string, JsonParseClass> read_deepgram_transcript(std::string_view body) {
  const auto parsed = json::read_outside_json(body);
  if (!parsed) {
    return std::unexpected(class_of_fault(parsed.error().kind));
  }
  auto text = read_response(*parsed);
  if (!text) {
    return std::unexpected(JsonParseClass::Data);
  }
  return std::move(*text);
}

// The parameters are taken by value because the coroutine keeps its own copies across the
// suspension in send; references could outlive what they point to.
asio::awaitable<std::expected<AsrFinalResult, std::string>> run_deepgram_upload(DeepgramUpload upload, std::string key,
                                                                                std::vector<std::string> hotwords,
                                                                                std::vector<std::uint8_t> pcm) {
  // Done before anything is sent, so an unusable address costs no request and the audio stays
  // local.
  auto url = deepgram_listen_url(upload.listen_address, hotwords);
  if (!url) {
    co_return std::unexpected(std::move(url.error()));
  }
  log::write("[asr-byok] POST {} ({}KB audio)", sanitized_address(*url), pcm.size() / 1024);

  // The body is a copy, so the PCM and its copy are both in memory while the request runs.
  auto request = http::HttpRequest::post(*url, as_body(pcm), "audio/raw");
  request.header("Authorization", fmt::format("Token {}", key), true);
  request.with_timeout(upload.timeout);
  const auto sent = co_await upload.client.send(std::move(request));
  if (!sent) {
    // The client's texts name the failed step, never an address or a header value.
    if (sent.error().kind == http::HttpErrorKind::Body) {
      // The reply broke off while its body was being read; other kinds of error are reported as a
      // failed request.
      co_return std::unexpected(fmt::format("[asr-byok] 读取响应失败: {}", sent.error().to_string()));
    }
    co_return std::unexpected(fmt::format("[asr-byok] HTTP 请求失败: {}", sent.error().to_string()));
  }
  if (!sent->is_success()) {
    // Status is judged before the body is parsed, so an error page is reported by its status and
    // size, not as an invalid response.
    co_return std::unexpected(asr_byok_failure_message(sent->status, sent->body.size()));
  }
  auto text = read_deepgram_transcript(sent->body);
  if (!text) {
    co_return std::unexpected(asr_invalid_response_message("asr-byok", text.error(), sent->body.size()));
  }
  // The length counts characters, not bytes, and the recognised words themselves stay out of the
  // log.
  log::write("[asr-byok] result received: text_len={}, provider={}", common::utf8::char_count(*text),
             kDeepgramByokProvider);
  // An empty transcript is returned as a success too; a caller that wants to treat silence
  // differently has to look at the text.
  co_return AsrFinalResult{std::move(*text), std::string(kDeepgramByokProvider), std::nullopt, std::nullopt,
                           std::nullopt};
}

}  // namespace talvoro::core
