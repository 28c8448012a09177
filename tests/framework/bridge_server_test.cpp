// The local bridge over a real Unix socket, served to clients of this process: the operations' answers
// on the wire (also to a request of the wrong form, or an operation that throws, and to a client that
// has ended its sending side), and what no client may do to the application or to other clients (hold
// an emitter by not reading, hold a connection by never ending its line, leave threads or descriptors
// behind, or reach it as another user).

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "framework/bridge/bridge_client.hpp"
#include "framework/bridge/bridge_connection.hpp"
#include "framework/bridge/bridge_server.hpp"
#include "framework/global_shortcut/global_shortcut_plugin.hpp"
#include "support/child_process.hpp"
#include "support/eventually.hpp"
#include "support/framework_host.hpp"
#include "support/log_capture.hpp"
#include "support/process_status.hpp"
#include "support/temp_dir.hpp"
#include "support/unix_client.hpp"

namespace talvoro::framework {
namespace {

namespace fs = std::filesystem;
using common::json::Json;
using namespace std::chrono_literals;

// Page calls of "later" wait until the test answers them; no other command is known.
struct LaterCalls {
  std::mutex mutex;
  std::vector<PageReply> replies;

  Builder builder() {
    Builder builder;
    builder.invoke_handler([this](const AppHandle&, PageCall& call) {
      if (call.command != "later") {
        return false;
      }
      std::lock_guard lock(mutex);
      replies.push_back(call.reply);
      return true;
    });
    return builder;
  }
  std::size_t count() {
    std::lock_guard lock(mutex);
    return replies.size();
  }
  void answer_all(const Json& value) {
    std::lock_guard lock(mutex);
    for (const auto& reply : replies) {
      reply.ok(value);
    }
  }
  // The application lets go of the calls without answering them.
  void drop_all() {
    std::lock_guard lock(mutex);
    replies.clear();
  }
};

// One request line, and its answer line (or "(closed)").
std::string answer_to(UnixStream& stream, std::string_view request) {
  if (!stream.write_line(request)) {
    return "(not sent)";
  }
  const auto line = stream.read_line(LineDeadline{.whole = 5s});
  return line ? line->value_or("(closed)") : line.error().text;
}

// Lines of "count" requests with the ids `first` to `last`, sent in one go as a script would.
std::string count_requests(int first, int last) {
  std::string lines;
  for (int i = first; i <= last; ++i) {
    lines += R"({"op":"count","id":)" + std::to_string(i) + "}\n";
  }
  return lines;
}

class BridgeServerTest : public ::testing::Test {
 protected:
  void start(BridgeLimits limits = {}) {
    auto started = BridgeServer::start(running_.app(), socket(), limits);
    ASSERT_TRUE(started.has_value()) << started.error();
    server_ = std::move(*started);
  }
  fs::path socket() const { return dir_.path() / "bridge" / "bridge.sock"; }
  BridgeClient client() const { return BridgeClient::connect(socket()).value(); }
  // As `nc -N` does: `asking` calls "later" on a page attached to "main" (kept in `page_`), with `id`
  // when given, and ends its sending side; returns once the call waits for its answer.
  void ask_later_and_end_sending(const testing::RawUnixClient& asking, std::optional<int> id = std::nullopt) {
    running_.app().add_window("main");
    page_ = client();
    const auto attached = page_->request(Json{{"op", "attach"}, {"window", "main"}});
    ASSERT_TRUE(attached.has_value()) << attached.error();
    Json invoke{{"op", "invoke"}, {"page", (*attached)["page"]}, {"command", "later"}};
    if (id) {
      invoke["id"] = *id;
    }
    ASSERT_TRUE(asking.send(common::json::dump(invoke) + "\n"));
    asking.end_sending();
    ASSERT_TRUE(testing::eventually([&] { return later_.count() == 1; }));
  }

  // Adds "count", which counts the requests it runs in `counted_`, and "slow", which waits, once it has
  // begun (`slow_begun`), until `release_slow` and then answers "done".
  void add_count_and_slow() {
    server_->add_action("count", [this](const Json&) -> BridgeAnswer { return Json(++counted_); });
    server_->add_action("slow", [this, released = release_.get_future().share()](const Json&) -> BridgeAnswer {
      entered_.set_value();
      released.wait();
      return Json("done");
    });
  }
  void slow_begun() { entered_.get_future().wait(); }
  void release_slow() { release_.set_value(); }

  testing::LogCapture logs_;
  testing::TempDir dir_;
  LaterCalls later_;
  testing::RunningApp running_{later_.builder()};
  std::unique_ptr<BridgeServer> server_;
  std::optional<BridgeClient> page_;  // before the server in the teardown, as a test's own client would be
  std::atomic<int> counted_ = 0;
  // Before the server in the teardown: a "slow" request a failed test never released then returns.
  std::promise<void> entered_;
  std::promise<void> release_;
};

TEST_F(BridgeServerTest, EachOperationAnswersOnTheWireWithItsIdAndItsResultOrError) {
  start();
  server_->add_action("echo", [](const Json& request) -> BridgeAnswer { return request; });
  const std::pair<std::string_view, std::string_view> exchanges[] = {
      {R"({"op":"ping","id":7})", R"({"id":7,"ok":"pong"})"},
      {R"({"op":"ping","id":"a"})", R"({"id":"a","ok":"pong"})"},
      {R"({"op":"ping"})", R"({"id":null,"ok":"pong"})"},
      {R"({"id":1})", R"({"id":1,"error":"`op` must be a text"})"},
      {R"({"op":"fly","id":1})", R"({"id":1,"error":"unknown op `fly`"})"},
      {R"([1])", R"({"error":"a request is one JSON object"})"},
      {R"({"op":"tray_menu","id":1})", R"({"id":1,"error":"`item` must be a text"})"},
      {R"({"op":"shortcuts","id":1})", R"({"id":1,"error":"the global-shortcut plugin is not registered"})"},
      {R"({"op":"close_request","window":"nowhere","id":1})", R"({"id":1,"error":"window `nowhere` not found"})"},
      {R"({"op":"detach","page":"x","id":1})", R"({"id":1,"error":"`page` must be a non-negative integer"})"},
      {R"({"op":"echo","x":2,"id":1})", R"({"id":1,"ok":{"op":"echo","x":2,"id":1}})"},
  };
  auto stream = UnixStream::connect(socket());
  ASSERT_TRUE(stream.has_value()) << stream.error();
  for (const auto& [request, answer] : exchanges) {
    SCOPED_TRACE(request);
    ASSERT_TRUE(stream->write_line(request).has_value());
    const auto line = stream->read_line(LineDeadline{.whole = 5s});
    ASSERT_TRUE(line.has_value()) << line.error().text;
    EXPECT_EQ(line->value_or("(closed)"), answer);
  }
}

// Each field an operation reads is of its type or missing: anything else is answered with an error
// that names it, and the connection goes on.
TEST_F(BridgeServerTest, AFieldOfTheWrongTypeIsAnsweredWithAnErrorNamingIt) {
  start();
  running_.app().add_window("main");
  const struct {
    std::string_view label;
    std::string_view request;
    std::string_view error;
  } cases[] = {
      {"tray of a menu", R"({"op":"tray_menu","item":"show","tray":1})", "`tray` must be a text"},
      {"tray of a click", R"({"op":"tray_click","tray":["main-tray"]})", "`tray` must be a text"},
      {"click kind", R"({"op":"tray_click","kind":1})", "`kind` must be a text"},
      {"click button", R"({"op":"tray_click","button":{}})", "`button` must be a text"},
      {"click state", R"({"op":"tray_click","state":true})", "`state` must be a text"},
      {"reopen flag", R"({"op":"reopen","has_visible_windows":"yes"})", "`has_visible_windows` must be true or false"},
      {"page origin", R"({"op":"attach","window":"main","origin":7})", "`origin` must be a text"},
      {"dropped paths", R"({"op":"drag","window":"main","stage":"drop","paths":"/a"})",
       "`paths` must be a list of texts"},
      {"dropped path", R"({"op":"drag","window":"main","stage":"drop","paths":["/a",2]})",
       "`paths` must be a list of texts"},
      {"failed operation", R"({"op":"fail_next","error":"x","operation":null})", "`operation` must be a text"},
      {"detached page", R"({"op":"detach","page":-1})", "`page` must be a non-negative integer"},
      {"screens list", R"({"op":"screens","monitors":{"width":1}})", "`monitors` must be a list of monitors"},
  };
  const std::vector<Monitor> monitors = running_.app().monitors();
  auto stream = UnixStream::connect(socket());
  ASSERT_TRUE(stream.has_value()) << stream.error();
  for (const auto& each : cases) {
    SCOPED_TRACE(each.label);
    EXPECT_EQ(answer_to(*stream, each.request), R"({"id":null,"error":")" + std::string(each.error) + R"("})");
  }
  EXPECT_EQ(answer_to(*stream, R"({"op":"ping","id":2})"), R"({"id":2,"ok":"pong"})");
  EXPECT_EQ(running_.app().monitors(), monitors) << "a refused request changes nothing";
}

// Sizes are whole pixels that fit 32 bits (-1 once wrapped to 4294967295, 1e20 was undefined), and
// sizes are divided by the scale.
TEST_F(BridgeServerTest, AMonitorOutsideWholePixelsOrWithoutAPositiveScaleIsRefused) {
  start();
  const auto screens = [](std::string_view monitor) {
    return R"({"op":"screens","id":1,"monitors":[{"width":1920,"height":1080},)" + std::string(monitor) + "]}";
  };
  const std::string_view kWidth = "`monitors[1].width` must be a whole number of pixels from 0 to 4294967295";
  const struct {
    std::string_view label;
    std::string_view monitor;
    std::string_view error;
  } cases[] = {
      {"negative", R"({"width":-1,"height":900})", kWidth},
      {"fractional", R"({"width":1440.5,"height":900})", kWidth},
      {"past 32 bits", R"({"width":4294967296,"height":900})", kWidth},
      {"huge", R"({"width":1e20,"height":900})", kWidth},
      {"a text", R"({"width":"1440","height":900})", kWidth},
      {"missing", R"({"height":900})", kWidth},
      {"height", R"({"width":1440,"height":-900})",
       "`monitors[1].height` must be a whole number of pixels from 0 to 4294967295"},
      {"zero scale", R"({"width":1440,"height":900,"scale":0})", "`monitors[1].scale` must be a positive number"},
      {"negative scale", R"({"width":1440,"height":900,"scale":-2})", "`monitors[1].scale` must be a positive number"},
      {"scale as text", R"({"width":1440,"height":900,"scale":"2"})", "`monitors[1].scale` must be a positive number"},
      {"corner", R"({"width":1440,"height":900,"x":"0"})", "`monitors[1].x` must be a number"},
      {"name", R"({"width":1440,"height":900,"name":5})", "`monitors[1].name` must be a text"},
      {"no object", "1440", "`monitors` must be a list of monitors"},
  };
  const std::vector<Monitor> monitors = running_.app().monitors();
  auto stream = UnixStream::connect(socket());
  ASSERT_TRUE(stream.has_value()) << stream.error();
  for (const auto& each : cases) {
    SCOPED_TRACE(each.label);
    EXPECT_EQ(answer_to(*stream, screens(each.monitor)), R"({"id":1,"error":")" + std::string(each.error) + R"("})");
  }
  EXPECT_EQ(running_.app().monitors(), monitors) << "a refused request changes nothing";

  EXPECT_EQ(answer_to(*stream, screens(R"({"name":"wide","width":4294967295,"height":0,"scale":0.5,"x":-1.5})")),
            R"({"id":1,"ok":null})");
  EXPECT_EQ(running_.app().monitors(),
            (std::vector<Monitor>{{"", 1920, 1080, 1.0, {0, 0}}, {"wide", 4294967295u, 0, 0.5, {-1.5, 0}}}));
}

TEST_F(BridgeServerTest, AnOperationThatThrowsIsAnsweredWithAnErrorAndTheConnectionGoesOn) {
  start();
  server_->add_action("typed", [](const Json& request) -> BridgeAnswer {
    return Json(request.at("count").get<std::string>());  // throws for a number
  });
  server_->add_action("odd", [](const Json&) -> BridgeAnswer { throw 7; });
  auto stream = UnixStream::connect(socket());
  ASSERT_TRUE(stream.has_value()) << stream.error();
  EXPECT_EQ(answer_to(*stream, R"({"op":"typed","count":3,"id":1})"),
            R"({"id":1,"error":"`typed` failed: [json.exception.type_error.302] type must be string, but is number"})");
  EXPECT_EQ(answer_to(*stream, R"({"op":"odd","id":2})"), R"({"id":2,"error":"`odd` failed"})");
  EXPECT_EQ(answer_to(*stream, R"({"op":"ping","id":3})"), R"({"id":3,"ok":"pong"})");
  EXPECT_TRUE(logs_.contains("[bridge] ⚠ 操作 `typed` 抛出异常，已回复错误"));
}

// As `nc -N` or `socat` do: the last request, then the end of the sending side. The answer comes from
// the main thread only later, and still reaches the client before the connection closes.
TEST_F(BridgeServerTest, AClientThatEndsItsSendingSideStillGetsTheAnswersItIsOwed) {
  start();
  const testing::RawUnixClient asking(socket());
  ASSERT_NO_FATAL_FAILURE(ask_later_and_end_sending(asking, 9));
  EXPECT_FALSE(asking.closed_within(200ms)) << "the connection ended with an answer still owed";
  later_.answer_all(Json("later"));
  EXPECT_EQ(asking.read_until_closed(5s), std::optional<std::string>(R"({"id":9,"ok":"later"})"
                                                                   "\n"));
}

// An answer that never comes holds neither the connection nor the stop past the stop's drain.
TEST_F(BridgeServerTest, AStopEndsAConnectionWhoseOwedAnswerNeverComes) {
  start(BridgeLimits{.stop_drain = 100ms});
  const testing::RawUnixClient asking(socket());
  ASSERT_NO_FATAL_FAILURE(ask_later_and_end_sending(asking));

  auto stopped = std::async(std::launch::async, [&] { server_.reset(); });
  EXPECT_EQ(stopped.wait_for(10s), std::future_status::ready) << "the stop waited for an answer that never came";
  EXPECT_TRUE(asking.closed_within(5s));
}

// A call the application drops unanswered owes the client nothing more: the connection of a client
// that has ended its sending side then closes, without an answer and without a stop.
TEST_F(BridgeServerTest, ACallDroppedUnansweredNoLongerHoldsItsConnection) {
  start();
  const testing::RawUnixClient asking(socket());
  ASSERT_NO_FATAL_FAILURE(ask_later_and_end_sending(asking));
  EXPECT_FALSE(asking.closed_within(200ms)) << "the connection ended with an answer still owed";
  later_.drop_all();
  EXPECT_EQ(asking.read_until_closed(5s), std::optional<std::string>("")) << "the dropped call is still owed";
}

// Requests a client left queued in its socket when the stop begins are not run, so no client can make
// the stop wait for them; the request being run then is still answered.
TEST_F(BridgeServerTest, RequestsStillQueuedWhenTheStopBeginsAreNotRun) {
  start();
  add_count_and_slow();
  const testing::RawUnixClient flooding(socket());
  ASSERT_TRUE(flooding.send(R"({"op":"slow","id":0})" "\n" + count_requests(1, 1000)));
  slow_begun();

  std::thread stopping([&] { server_.reset(); });
  // Once the stop has ended the connection's reading side, the client can send nothing more.
  EXPECT_TRUE(testing::eventually([&] { return !flooding.send(" "); }));
  release_slow();
  const auto received = flooding.read_until_closed(5s);
  stopping.join();
  ASSERT_TRUE(received.has_value()) << "the connection did not close";
  EXPECT_EQ(received->substr(0, received->find('\n') + 1), R"({"id":0,"ok":"done"})" "\n");
  EXPECT_EQ(std::ranges::count(*received, '\n'), 1) << "answers to requests read after the stop began";
  EXPECT_EQ(counted_, 0) << "requests read after the stop began were run";
}

// An operation still running when the server stops (a tray "quit" that ends the program) is answered
// before its connection closes.
TEST_F(BridgeServerTest, AnAnswerMadeWhileTheServerStopsStillReachesItsClient) {
  start();
  add_count_and_slow();
  auto stream = UnixStream::connect(socket());
  ASSERT_TRUE(stream.has_value()) << stream.error();
  ASSERT_TRUE(stream->write_line(R"({"op":"slow","id":3})").has_value());
  slow_begun();
  std::thread stopping([&] { server_.reset(); });
  std::this_thread::sleep_for(100ms);  // the stop has ended the connection's reading by then
  release_slow();
  const auto line = stream->read_line(LineDeadline{.whole = 5s});
  stopping.join();
  ASSERT_TRUE(line.has_value()) << line.error().text;
  EXPECT_EQ(line->value_or("(closed)"), R"({"id":3,"ok":"done"})");
}

// The emitter here is the main thread, as for the shell's and the runtime's events.
TEST_F(BridgeServerTest, AClientThatStopsReadingIsDisconnectedAndHoldsNoEmitter) {
  start(BridgeLimits{.queued_bytes = 64 * 1024});
  auto stalled = client();
  ASSERT_TRUE(stalled.request(Json{{"op", "observe"}}).has_value());
  auto other = client();

  constexpr int kEvents = 400;
  auto flooded = std::make_shared<std::promise<void>>();
  auto emitted = flooded->get_future();
  ASSERT_TRUE(running_.app().run_on_main_thread([app = running_.app(), flooded] {
    const std::string payload(16 * 1024, 'x');
    for (int i = 0; i < kEvents; ++i) {
      (void)app.emit("flood", payload);
    }
    flooded->set_value();
  }));
  ASSERT_EQ(emitted.wait_for(10s), std::future_status::ready) << "an emission waited for the client that does not read";
  EXPECT_TRUE(testing::eventually(
      [&] { return logs_.contains("[bridge] ⚠ 客户端未及时读取，发送队列超过 65536 字节，连接已关闭"); }));
  EXPECT_EQ(other.request(Json{{"op", "ping"}}, 5s).value(), "pong");

  // What was written before the cut still arrives; then the stalled client finds the connection closed.
  int received = 0;
  while (true) {
    const auto message = stalled.next_message(5s);
    if (!message) {
      EXPECT_EQ(message.error(), "the bridge closed the connection");
      break;
    }
    ++received;
  }
  EXPECT_LT(received, kEvents);
}

TEST_F(BridgeServerTest, AClientThatNeverEndsItsLineIsCutOffAtItsDeadlineAndHoldsNoOther) {
  start(BridgeLimits{.line_time = 200ms});
  const testing::RawUnixClient slow(socket());
  std::jthread trickle([&slow](std::stop_token stop) {
    for (int i = 0; !stop.stop_requested() && i < 250 && slow.send(i == 0 ? R"({"op":)" : " "); ++i) {
      std::this_thread::sleep_for(20ms);
    }
  });
  auto other = client();
  EXPECT_EQ(other.request(Json{{"op", "ping"}}, 2s).value(), "pong");
  EXPECT_TRUE(slow.closed_within(3s)) << "bytes kept coming, but the line was overdue";
  EXPECT_TRUE(logs_.contains("[bridge] ⚠ 请求行 200 ms 内未读完，连接已关闭"));
}

// The writer is held in a write to a client that reads no more, and the queue's limit lies between one
// message and two: the first message queued behind it fits, the second closes the connection.
TEST(BridgeConnectionTest, TheQueueLimitCountsTheMessageBeingQueued) {
  testing::LogCapture logs;
  const auto [client, server_end] = testing::RawUnixClient::connected_pair();
  const Json message(std::string(1000, 'm'));
  const std::size_t limit = common::json::dump(message).size() * 3 / 2;
  auto connection = BridgeConnection::open(server_end, limit);
  ASSERT_TRUE(connection.has_value()) << connection.error();
  // Far more than the socket holds: once its first bytes arrive, the writer has taken it from the queue
  // and stays in its write.
  (*connection)->send(Json(std::string(std::size_t{8} << 20, 'w')));
  ASSERT_TRUE(client->received_within(5s));

  const std::string closed =
      "[bridge] ⚠ 客户端未及时读取，发送队列超过 " + std::to_string(limit) + " 字节，连接已关闭";
  (*connection)->send(message);
  EXPECT_FALSE(logs.contains(closed)) << "one message fits the limit";
  (*connection)->send(message);
  EXPECT_TRUE(logs.contains(closed)) << "two messages are past it";
  EXPECT_TRUE(client->closed_within(5s));
  (*connection)->finish(0ms);
}

// An operation that answered and then threw: the error its failure is answered with goes nowhere,
// the first answer stays the only one.
TEST(BridgeConnectionTest, ARequestIsAnsweredOnce) {
  const auto [client, server_end] = testing::RawUnixClient::connected_pair();
  auto connection = BridgeConnection::open(server_end, std::size_t{1} << 20);
  ASSERT_TRUE(connection.has_value()) << connection.error();
  const BridgeReply reply(*connection, Json(4));
  reply(Json("first"));
  reply(std::unexpected(std::string("`op` failed: late")));
  (*connection)->finish(5s);
  EXPECT_EQ(client->read_until_closed(5s), std::optional<std::string>(R"({"id":4,"ok":"first"})" "\n"));
}

// What the process holds, read from /proc.
struct ProcessUsage {
  long threads = 0;
  long descriptors = 0;
  long address_space_kib = 0;

  static ProcessUsage now() {
    ProcessUsage usage;
    usage.threads = testing::process_status_field("self", "Threads");
    usage.address_space_kib = testing::process_status_field("self", "VmSize");
    usage.descriptors = std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator());
    return usage;
  }
  // Once the process holds no more threads than at `before`, every connection opened since has ended.
  static bool threads_back_to(const ProcessUsage& before, std::chrono::milliseconds limit = 10s) {
    return testing::eventually([&] { return now().threads <= before.threads; }, limit);
  }
};

TEST_F(BridgeServerTest, TenThousandConnectionsLeaveNoThreadDescriptorOrAddressSpaceBehind) {
  start();
  const auto connect_and_close = [&](int count) {
    std::vector<BridgeClient> clients;
    for (int i = 0; i < count; ++i) {
      clients.push_back(client());
    }
    for (auto& each : clients) {
      ASSERT_EQ(each.request(Json{{"op", "ping"}}).value(), "pong");
    }
  };
  const ProcessUsage before = ProcessUsage::now();
  // The first wave lets the allocator make its per-thread arenas, which it keeps.
  connect_and_close(100);
  ASSERT_TRUE(testing::eventually([&] { return ProcessUsage::now().threads <= before.threads; }));
  const ProcessUsage baseline = ProcessUsage::now();
  for (int wave = 0; wave < 200; ++wave) {
    connect_and_close(50);
  }
  ProcessUsage after;
  EXPECT_TRUE(testing::eventually([&] {
    after = ProcessUsage::now();
    return after.threads <= baseline.threads && after.descriptors <= baseline.descriptors;
  })) << "threads " << baseline.threads << " -> " << after.threads << ", descriptors " << baseline.descriptors
      << " -> " << after.descriptors;
  EXPECT_LT(after.address_space_kib - baseline.address_space_kib, 1L << 20)
      << "address space grew from " << baseline.address_space_kib << " KiB to " << after.address_space_kib << " KiB";
}

// Clients that close while the application still owes them answers (a dialog left open) keep no
// thread or descriptor and no page; the answers made later go nowhere.
TEST_F(BridgeServerTest, AClientThatClosesWhileOwedAnAnswerLeavesNothingBehind) {
  start();
  running_.app().add_window("main");
  constexpr std::size_t kClients = 50;
  const ProcessUsage before = ProcessUsage::now();
  std::vector<Json> pages;
  {
    std::vector<BridgeClient> clients;
    for (std::size_t i = 0; i < kClients; ++i) {
      clients.push_back(client());
      const auto attached = clients.back().request(Json{{"op", "attach"}, {"window", "main"}});
      ASSERT_TRUE(attached.has_value()) << attached.error();
      pages.push_back((*attached)["page"]);
      ASSERT_TRUE(clients.back().send(Json{{"op", "invoke"}, {"page", pages.back()}, {"command", "later"}}));
    }
    ASSERT_TRUE(testing::eventually([&] { return later_.count() == kClients; }));
  }
  ProcessUsage after;
  EXPECT_TRUE(testing::eventually([&] {
    after = ProcessUsage::now();
    return after.threads <= before.threads && after.descriptors <= before.descriptors;
  })) << "threads " << before.threads << " -> " << after.threads << ", descriptors " << before.descriptors << " -> "
      << after.descriptors;

  auto other = client();
  const auto call_as_gone_page = other.request(Json{{"op", "invoke"}, {"page", pages.front()}, {"command", "later"}});
  EXPECT_EQ(call_as_gone_page.has_value() ? "called" : call_as_gone_page.error(),
            "page " + common::json::dump(pages.front()) + " is not attached");
  later_.answer_all(Json("late"));
  EXPECT_EQ(other.request(Json{{"op", "ping"}}).value(), "pong");
}

// As `printf … | nc -U -q0` does: requests written in one go, then a full close while the bridge is
// still busy with the first. Every one of them runs, and only their answers go nowhere; a call that
// waits on its client (as a dialog does) counts as cancelled and does not hold the connection.
TEST_F(BridgeServerTest, EveryRequestAClientSentBeforeItClosedRuns) {
  start();
  add_count_and_slow();
  running_.app().add_window("main");
  page_ = client();
  const auto attached = page_->request(Json{{"op", "attach"}, {"window", "main"}});
  ASSERT_TRUE(attached.has_value()) << attached.error();
  const Json invoke{{"op", "invoke"}, {"page", (*attached)["page"]}, {"command", "later"}};
  constexpr int kCounted = 2000;
  // The main thread is busy until every request has been read, as on a loaded machine: the page call
  // reaches the application only after the counts. (A test that ends early lets it go.)
  std::promise<void> main_thread_free;
  ASSERT_TRUE(running_.app().run_on_main_thread([busy = main_thread_free.get_future().share()] { busy.wait(); }));
  const ProcessUsage before = ProcessUsage::now();
  {
    const testing::RawUnixClient closing(socket());
    ASSERT_TRUE(closing.send(R"({"op":"slow","id":0})" "\n" + common::json::dump(invoke) + "\n" +
                             count_requests(1, kCounted)));
    slow_begun();
  }
  // The first answer's write now fails: the client is gone.
  release_slow();
  EXPECT_TRUE(testing::eventually([&] { return counted_ == kCounted; }))
      << counted_ << " of the " << kCounted << " requests sent before the close ran";
  main_thread_free.set_value();
  EXPECT_TRUE(testing::eventually([&] { return later_.count() == 1u; })) << "the page call was dropped";
  EXPECT_TRUE(ProcessUsage::threads_back_to(before)) << "the connection waited for an answer its client cannot get";
}

// A client the bridge disconnects for letting its answers pile up has nothing more run: the requests
// it sent behind them, already read or still in the socket, are dropped.
TEST_F(BridgeServerTest, AClientTheBridgeDisconnectsHasNothingMoreRun) {
  constexpr std::size_t kQueueLimit = 64 * 1024;
  start(BridgeLimits{.queued_bytes = kQueueLimit});
  add_count_and_slow();
  server_->add_action("sized", [](const Json& request) -> BridgeAnswer {
    return Json(std::string(request.at("bytes").get<std::size_t>(), 's'));
  });
  const auto sized = [](std::size_t bytes) { return common::json::dump(Json{{"op", "sized"}, {"bytes", bytes}}) + "\n"; };
  const ProcessUsage before = ProcessUsage::now();
  const testing::RawUnixClient stalled(socket());
  // The first answer is far more than the socket holds, so the writer stays in its write; the next
  // two are more than the queue holds.
  ASSERT_TRUE(stalled.send(sized(std::size_t{8} << 20) + sized(kQueueLimit * 2 / 3) + sized(kQueueLimit * 2 / 3) +
                           count_requests(1, 100)));
  // Making and writing an answer of 8 MiB takes seconds under a sanitizer on a loaded machine; the
  // waits are only bounds.
  constexpr auto kAnswersMade = 60s;
  EXPECT_TRUE(testing::eventually(
      [&] { return logs_.contains("[bridge] ⚠ 客户端未及时读取，发送队列超过 65536 字节，连接已关闭"); }, kAnswersMade));
  ASSERT_TRUE(ProcessUsage::threads_back_to(before, kAnswersMade)) << "the connection did not end";
  EXPECT_EQ(counted_, 0) << "requests were run after the bridge ended their connection";
}

// A request line past the limit is answered with an error naming the limit, logged, and its connection
// closed; a line of exactly the limit is served. `BridgeClient` (as `talvoro-ctl`) hands that error
// back, whether its write of the line went through or failed when the connection closed under it.
TEST_F(BridgeServerTest, ARequestLinePastTheLimitIsAnsweredWithTheLimitAndClosed) {
  // Not the limit `read_line` takes by default, so that a server which does not pass its own fails.
  constexpr std::size_t kLimit = std::size_t{2} << 20;
  start(BridgeLimits{.line_bytes = kLimit});
  const std::string_view refused = "a request line is at most 2 MiB; this one is longer";
  const std::string_view logged = "[bridge] ⚠ 请求行超过 2097152 字节，连接已关闭";
  const std::string ping = R"({"op":"ping","id":1})";

  const testing::RawUnixClient raw(socket());
  ASSERT_TRUE(raw.send(ping + std::string(kLimit - ping.size(), ' ') + "\n"));
  // More than the socket holds: the send fails once the bridge has closed the connection.
  EXPECT_FALSE(raw.send(std::string(4 * kLimit, 'x')));
  EXPECT_EQ(raw.read_until_closed(5s),
            std::optional<std::string>(R"({"id":1,"ok":"pong"})" "\n" R"({"id":null,"error":")" + std::string(refused) +
                                       "\"}\n"));
  EXPECT_TRUE(testing::eventually([&] { return logs_.contains(logged); }));

  const struct {
    std::string_view label;
    std::size_t bytes;
  } cases[] = {
      {"written whole", kLimit + 10},  // the socket takes what the bridge does not read
      {"write cut off", 4 * kLimit},
  };
  for (const auto& each : cases) {
    SCOPED_TRACE(each.label);
    auto bridge = client();
    const auto answer = bridge.request(Json{{"op", "ping"}, {"padding", std::string(each.bytes, 'p')}});
    EXPECT_EQ(answer.has_value() ? "answered" : answer.error(), refused);
  }
}

// Lines past the unshared part take room for a whole line: as many as the room holds are read on, the
// others wait, their bytes in their sockets, while short requests are served; each waiting line is read
// and run once the lines before it are done.
TEST_F(BridgeServerTest, LongLinesBeyondTheRoomWaitForItWhileShortOnesAreServed) {
  constexpr std::size_t kLine = std::size_t{256} << 10;
  constexpr std::size_t kRoom = kLine + 1;  // a line and its newline
  constexpr std::size_t kClients = 10;
  start(BridgeLimits{.line_time = std::chrono::minutes(1), .line_bytes = kLine, .reading_bytes = 2 * kRoom});
  add_count_and_slow();
  // Past the unshared part, and more than it short of the limit.
  const std::string begun = R"({"op":"count","pad":")" + std::string(2 * LineBudget::kUnsharedBytes, 'x');
  std::vector<std::unique_ptr<testing::RawUnixClient>> clients;
  for (std::size_t i = 0; i < kClients; ++i) {
    clients.push_back(std::make_unique<testing::RawUnixClient>(socket()));
    ASSERT_TRUE(clients.back()->send(begun));
  }
  LineBudget::Usage room;
  ASSERT_TRUE(testing::eventually([&] {
    room = server_->line_room();
    return room.waiting == kClients - 2;
  })) << room.held_bytes << " bytes held, " << room.waiting << " waiting";
  EXPECT_EQ(room.held_bytes, 2 * kRoom);
  EXPECT_EQ(client().request(Json{{"op", "ping"}}, 5s).value(), "pong");
  EXPECT_EQ(counted_, 0);

  for (const auto& each : clients) {
    ASSERT_TRUE(each->send(R"("})" "\n"));
  }
  EXPECT_TRUE(testing::eventually([&] { return counted_ == static_cast<int>(kClients); }))
      << counted_ << " of the " << kClients << " long lines ran";
  EXPECT_TRUE(testing::eventually([&] {
    room = server_->line_room();
    return room.held_bytes == 0 && room.waiting == 0;
  })) << room.held_bytes << " bytes still held, " << room.waiting << " waiting";
}

// The time a line waits for room is not its own: once it has room it has its whole line time still.
TEST_F(BridgeServerTest, ALineWaitingForRoomIsNotCutOffForTheTimeItWaited) {
  constexpr std::size_t kLine = std::size_t{256} << 10;
  constexpr auto kLineTime = 300ms;
  start(BridgeLimits{.line_time = kLineTime, .line_bytes = kLine, .reading_bytes = kLine + 1});
  add_count_and_slow();
  const std::string pad(LineBudget::kUnsharedBytes + 1, 'x');
  // The whole room, held while its request is handled.
  const testing::RawUnixClient holding(socket());
  ASSERT_TRUE(holding.send(R"({"op":"slow","id":0,"pad":")" + pad + "\"}\n"));
  slow_begun();
  auto waiting = UnixStream::connect(socket());
  ASSERT_TRUE(waiting.has_value()) << waiting.error();
  ASSERT_TRUE(waiting->write_line(R"({"op":"count","id":1,"pad":")" + pad + "\"}").has_value());
  ASSERT_TRUE(testing::eventually([&] { return server_->line_room().waiting == 1; }));
  std::this_thread::sleep_for(3 * kLineTime);
  release_slow();
  const auto answer = waiting->read_line(LineDeadline{.whole = 5s});
  ASSERT_TRUE(answer.has_value()) << answer.error().text;
  EXPECT_EQ(answer->value_or("(closed)"), R"({"id":1,"ok":1})");
  EXPECT_FALSE(logs_.contains("[bridge] ⚠ 请求行 300 ms 内未读完，连接已关闭"));
}

// A line of the whole default limit is served, and the request sent right behind it in the same write;
// its room is given back once it was handled, with the connection still open.
TEST_F(BridgeServerTest, ALineOfTheDefaultLimitIsServedAndGivesItsRoomBack) {
  start();
  const std::string ping = R"({"op":"ping","id":1})";
  auto stream = UnixStream::connect(socket());
  ASSERT_TRUE(stream.has_value()) << stream.error();
  ASSERT_TRUE(stream->write_line(ping + std::string(BridgeLimits{}.line_bytes - ping.size(), ' ') + "\n" +
                                 R"({"op":"ping","id":2})")
                  .has_value());
  // Reading and parsing a line of 8 MiB takes seconds under a sanitizer; the wait is only a bound.
  for (const std::string_view answer : {R"({"id":1,"ok":"pong"})", R"({"id":2,"ok":"pong"})"}) {
    const auto line = stream->read_line(LineDeadline{.whole = 60s});
    ASSERT_TRUE(line.has_value()) << line.error().text;
    EXPECT_EQ(line->value_or("(closed)"), answer);
  }
  EXPECT_TRUE(testing::eventually([&] { return server_->line_room().held_bytes == 0; }));
  EXPECT_EQ(answer_to(*stream, R"({"op":"ping","id":3})"), R"({"id":3,"ok":"pong"})");
}

// A long line cut off by the end of its client's sending gives its room back at once, while the
// connection still waits to send an answer it owes.
TEST_F(BridgeServerTest, ALongLineCutOffGivesItsRoomBackWhileAnAnswerIsStillOwed) {
  start();
  running_.app().add_window("main");
  page_ = client();
  const auto attached = page_->request(Json{{"op", "attach"}, {"window", "main"}});
  ASSERT_TRUE(attached.has_value()) << attached.error();
  const Json invoke{{"op", "invoke"}, {"page", (*attached)["page"]}, {"command", "later"}, {"id", 1}};
  const testing::RawUnixClient asking(socket());
  // Past the unshared part, so that it takes room, and never finished.
  ASSERT_TRUE(asking.send(common::json::dump(invoke) + "\n" + R"({"op":"ping","pad":")" +
                          std::string(2 * LineBudget::kUnsharedBytes, 'x')));
  ASSERT_TRUE(testing::eventually([&] { return later_.count() == 1 && server_->line_room().held_bytes > 0; }))
      << "the long line took no room";
  asking.end_sending();
  LineBudget::Usage room;
  EXPECT_TRUE(testing::eventually([&] {
    room = server_->line_room();
    return room.held_bytes == 0;
  })) << room.held_bytes << " bytes still held by the line cut off";
  later_.answer_all(Json("late"));
  EXPECT_EQ(asking.read_until_closed(5s), std::optional<std::string>(R"({"id":1,"ok":"late"})" "\n"))
      << "the answer owed was not waited for";
}

// The socket's modes keep another user out first; the peer check must hold where they do not (here a
// socket left open to everyone in a folder others may enter).
TEST_F(BridgeServerTest, AClientOfAnotherUserIsRefusedEvenWhereTheSocketLetsItIn) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "a second uid needs root";
  }
  ASSERT_EQ(::chmod(dir_.path().c_str(), 0755), 0);
  fs::create_directory(socket().parent_path());
  ASSERT_EQ(::chmod(socket().parent_path().c_str(), 0755), 0);
  start();
  EXPECT_EQ(testing::visit_socket_as(testing::kOrdinaryUser, testing::kOrdinaryUser, socket(),
                                    R"({"op":"ping","id":1})"),
            testing::SocketVisit::NotConnected)
      << "the socket's own mode keeps others out";
  ASSERT_EQ(::chmod(socket().c_str(), 0666), 0);
  EXPECT_EQ(testing::visit_socket_as(testing::kOrdinaryUser, testing::kOrdinaryUser, socket(),
                                    R"({"op":"ping","id":1})"),
            testing::SocketVisit::ClosedUnanswered);
  EXPECT_TRUE(testing::eventually([&] { return logs_.contains("[bridge] ⚠ 拒绝来自其他用户的连接"); }));
  EXPECT_EQ(client().request(Json{{"op", "ping"}}).value(), "pong") << "the user's own clients are still served";
}

// Only "pressed" and "released" (or no state: a press) reach the shortcut's handler; any other state
// is refused rather than taken for one of them.
TEST(BridgeShortcutTest, OnlyAPressOrAReleaseIsDelivered) {
  testing::TempDir dir;
  auto shortcuts = std::make_shared<GlobalShortcutPlugin>();
  Builder builder;
  builder.plugin(shortcuts);
  testing::RunningApp running(std::move(builder));
  const auto shortcut = parse_shortcut("ctrl+shift+k");
  ASSERT_TRUE(shortcut.has_value()) << shortcut.error();
  std::mutex mutex;
  std::vector<ShortcutState> delivered;
  ASSERT_TRUE(shortcuts->register_shortcuts({*shortcut}, [&](const Shortcut&, ShortcutState state) {
    std::lock_guard lock(mutex);
    delivered.push_back(state);
  }));
  auto server = BridgeServer::start(running.app(), dir.path() / "bridge" / "bridge.sock");
  ASSERT_TRUE(server.has_value()) << server.error();
  auto bridge = BridgeClient::connect(dir.path() / "bridge" / "bridge.sock").value();

  const struct {
    std::string_view label;
    std::optional<std::string_view> state;
    std::expected<ShortcutState, std::string> outcome;
  } cases[] = {
      {"pressed", "pressed", ShortcutState::Pressed},
      {"released", "released", ShortcutState::Released},
      {"no state", std::nullopt, ShortcutState::Pressed},
      {"down", "down", std::unexpected(std::string("unknown shortcut state `down`"))},
      {"capitalised", "Released", std::unexpected(std::string("unknown shortcut state `Released`"))},
      {"empty", "", std::unexpected(std::string("unknown shortcut state ``"))},
  };
  for (const auto& each : cases) {
    SCOPED_TRACE(each.label);
    Json request{{"op", "shortcut"}, {"shortcut", "ctrl+shift+k"}};
    if (each.state) {
      request["state"] = *each.state;
    }
    const auto answer = bridge.request(request);
    shortcuts->wait_idle();
    std::vector<ShortcutState> seen;
    {
      std::lock_guard lock(mutex);
      seen.swap(delivered);
    }
    if (each.outcome) {
      EXPECT_TRUE(answer.has_value()) << answer.error();
      EXPECT_THAT(seen, ::testing::ElementsAre(*each.outcome));
    } else {
      EXPECT_EQ(answer.has_value() ? "delivered" : answer.error(), each.outcome.error());
      EXPECT_THAT(seen, ::testing::IsEmpty());
    }
  }
}

}  // namespace
}  // namespace talvoro::framework
