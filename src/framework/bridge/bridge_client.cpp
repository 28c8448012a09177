#include "framework/bridge/bridge_client.hpp"

#include <unistd.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "common/deadline.hpp"
#include "framework/bridge/bridge_fields.hpp"
#include "framework/bridge/bridge_server.hpp"

namespace talvoro::framework {

using common::json::Json;

namespace {

// An answer may be longer than the bridge's longest request line: the pasteboard's answer carries a
// copied text twice, as its text and in its items.
constexpr std::size_t kLongestMessage = std::size_t{64} << 20;

constexpr std::size_t kMebibyte = std::size_t{1} << 20;
constexpr std::chrono::milliseconds kShortestAnswerWait = std::chrono::seconds(10);
constexpr std::chrono::milliseconds kAnswerWaitPerMiB = std::chrono::seconds(10);
constexpr std::chrono::milliseconds kLongestAnswerWait = std::chrono::minutes(2);
// A line this long or longer waits the longest; a shorter one's wait is computed without overflow.
constexpr std::size_t kLineOfTheLongestWait =
    static_cast<std::size_t>((kLongestAnswerWait - kShortestAnswerWait) / kAnswerWaitPerMiB) * kMebibyte;

// The bridge's answer to a line it could not take as a request (one past its limit): an error without
// an id, since it read none.
bool refuses_a_line(const Json& message) {
  if (!message.is_object() || !message.contains("error")) {
    return false;
  }
  const auto id = message.find("id");
  return id == message.end() || id->is_null();
}

// The id an answer carries, when it is one this client could have sent (a whole number).
std::optional<std::uint64_t> answer_id(const Json& message) {
  const auto id = optional_number_field(message, "id");
  return id ? *id : std::nullopt;
}

}  // namespace

std::chrono::milliseconds answer_wait(std::size_t line_bytes) {
  if (line_bytes >= kLineOfTheLongestWait) {
    return kLongestAnswerWait;
  }
  const auto per_mib = static_cast<std::uint64_t>(kAnswerWaitPerMiB.count());
  return kShortestAnswerWait + std::chrono::milliseconds(static_cast<std::int64_t>(line_bytes * per_mib / kMebibyte));
}

std::size_t kept_message_bytes() { return BridgeLimits{}.queued_bytes; }

std::expected<BridgeClient, std::string> BridgeClient::connect(const std::filesystem::path& socket_path) {
  // No request waits less than the shortest wait, so the connect stays within the first one's.
  const auto begun = UnixStream::Clock::now();
  auto stream = UnixStream::connect(socket_path, begun + kShortestAnswerWait);
  if (!stream) {
    return std::unexpected(std::move(stream.error().text));
  }
  const auto peer = stream->peer_uid();
  if (!peer) {
    return std::unexpected(peer.error());
  }
  if (*peer != ::geteuid()) {
    return std::unexpected(fmt::format("the bridge at {} runs under another user", socket_path.string()));
  }
  return BridgeClient(std::move(*stream), UnixStream::Clock::now() - begun);
}

std::pair<std::uint64_t, std::string> BridgeClient::line_of(Json request) {
  const std::uint64_t id = next_id_++;
  request["id"] = id;
  return {id, common::json::dump(request)};
}

std::expected<std::uint64_t, std::string> BridgeClient::send(Json request) {
  const auto [id, line] = line_of(std::move(request));
  connecting_ = {};
  if (auto sent = stream_.write_line(line); !sent) {
    return std::unexpected(sent.error());
  }
  return id;
}

std::expected<std::string, std::string> BridgeClient::read_line(std::optional<std::chrono::milliseconds> timeout) {
  auto line = stream_.read_line(LineDeadline{.whole = timeout}, kLongestMessage);
  if (!line) {
    return std::unexpected(std::move(line.error().text));
  }
  if (!*line) {
    closed_ = true;
    return std::unexpected(std::string("the bridge closed the connection"));
  }
  return std::move(**line);
}

void BridgeClient::keep(std::string_view line) {
  const std::size_t kept = kept_.size() - kept_from_;
  if (kept > 0 && kept + line.size() + 1 > kept_message_bytes()) {
    ++dropped_;
    return;
  }
  kept_.erase(0, kept_from_);
  kept_from_ = 0;
  kept_.append(line);
  kept_.push_back('\n');
}

std::expected<Json, std::string> BridgeClient::request(Json request, std::optional<std::chrono::milliseconds> timeout) {
  const auto [id, line] = line_of(std::move(request));
  // One bound from before the write, and before the connect for the first request: a bridge that
  // takes no connection (a stopped program's) or leaves the line unread (its room for long lines taken
  // by others) holds the client no longer than one that never answers.
  const auto until =
      UnixStream::Clock::now() - std::exchange(connecting_, {}) + timeout.value_or(answer_wait(line.size()));
  // A write that failed may still have been answered: the bridge refuses a line past its limit before
  // it has read the whole line, and says why before it closes.
  const auto written = stream_.write_line(line, until);
  while (true) {
    const auto read = read_line(common::time_left_until(until));
    if (!read) {
      return std::unexpected(written ? read.error() : written.error());
    }
    auto message = common::json::parse_strict(*read);
    if (!message) {
      return std::unexpected(written ? message.error() : written.error());
    }
    // Every line this client sends is a request object, so a refused line is one of its own, and the
    // connection ends with it.
    if (refuses_a_line(*message) || (written && answer_id(*message) == id)) {
      if (const auto error = message->find("error"); error != message->end()) {
        return std::unexpected(error->is_string() ? error->get<std::string>() : common::json::dump(*error));
      }
      const auto ok = message->find("ok");
      return ok != message->end() ? *ok : Json(nullptr);
    }
    keep(*read);
  }
}

std::expected<Json, std::string> BridgeClient::next_message(std::optional<std::chrono::milliseconds> timeout) {
  if (kept_from_ < kept_.size()) {
    const std::size_t end = kept_.find('\n', kept_from_);
    auto message = common::json::parse_strict(std::string_view(kept_).substr(kept_from_, end - kept_from_));
    kept_from_ = end + 1;
    if (kept_from_ == kept_.size()) {
      kept_ = std::string();
      kept_from_ = 0;
    }
    return message;
  }
  const auto line = read_line(timeout);
  if (!line) {
    return std::unexpected(line.error());
  }
  return common::json::parse_strict(*line);
}

}  // namespace talvoro::framework
