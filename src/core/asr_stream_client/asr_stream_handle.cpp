#include "core/asr_stream_client/asr_stream_client.hpp"

namespace talvoro::core {
namespace asio = boost::asio;

namespace {

asio::awaitable<std::expected<void, std::string>> queue(const common::ChannelSender<StreamCommand>& commands,
                                                        StreamCommand command) {
  // The only way a send fails is the session having dropped its end of the channel.
  if (const auto sent = co_await commands.send(std::move(command)); !sent) {
    co_return std::unexpected(std::string(kStreamClientClosedText));
  }
  co_return std::expected<void, std::string>{};
}

}  // namespace

asio::awaitable<std::expected<void, std::string>> AsrStreamHandle::send_chunk(std::vector<std::uint8_t> bytes) const {
  // Named: g++ 12 destroys a temporary built inside a co_await expression twice.
  StreamCommand command = stream_command::Audio{std::move(bytes)};
  co_return co_await queue(commands_, std::move(command));
}

asio::awaitable<std::expected<void, std::string>> AsrStreamHandle::finish(
    std::optional<std::vector<std::uint8_t>> last_chunk) const {
  StreamCommand command = stream_command::Finish{std::move(last_chunk)};
  co_return co_await queue(commands_, std::move(command));
}

}  // namespace talvoro::core
