// The agent artifact commands: open and reveal over a registry in a folder of the test's own, and the
// save road against a local agent proxy, a fake browser and the dialog plugin, with short limits where
// the real ones would make a test wait.

#include "app/commands/artifact_commands.hpp"

#include <fstream>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include "support/command_host.hpp"
#include "support/eventually.hpp"
#include "support/fake_browser.hpp"
#include "support/fake_environment.hpp"
#include "support/manual_clock.hpp"
#include "support/sqlite_file.hpp"
#include "support/temp_dir.hpp"
#include "support/test_server.hpp"

namespace talvoro::testing {
namespace {

namespace fs = std::filesystem;
using app::agent_artifact_registry::ArtifactLocations;
using app::commands::ArtifactSaveSetup;
using common::json::Json;
using framework::PageReplyValue;

constexpr std::string_view kAgentToken = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
constexpr std::string_view kHtml = "<html><body>季度报告</body></html>";

// The failure form of a command reply, so that a refusal can be compared with EXPECT_EQ like a
// successful answer.
PageReplyValue code(std::string text) { return std::unexpected(std::move(text)); }

// --- open and reveal ---

class ArtifactOpenTest : public ::testing::Test {
 protected:
  // One real file is in place before each test, so a refusal cannot come from an empty folder.
  ArtifactOpenTest() {
    fs::create_directories(base());
    std::ofstream(base() / "report.md") << "# report";
  }
  fs::path base() const { return home.path() / "Documents" / "Veko"; }
  ArtifactLocations locations() const { return {base() / ".agent-artifacts.jsonl", base()}; }
  // Writes one JSON object per line in the given order and replaces what an earlier call wrote.
  // Order matters to callers: the same id may appear twice.
  void registry(const std::vector<std::pair<std::string, std::string>>& entries) const {
    std::ofstream out(locations().registry_path, std::ios::binary);
    for (const auto& [id, path] : entries) {
      out << Json{{"v", 1},          {"artifact_id", id}, {"file_path", path},
                  {"filename", "f"}, {"ext", "md"},       {"created_at", "2026-05-02T08:00:00Z"}}
                 .dump()
          << "\n";
    }
  }
  // Calls the command function directly with locations inside the temporary home. The window check
  // is not exercised here; it has its own test through the dispatcher.
  PageReplyValue open(const std::string& id, const std::optional<ArtifactLocations>& at) {
    auto call = host.command_call("agent-card", "open_agent_artifact", {{"artifactId", id}});
    return app::commands::open_agent_artifact_in(call, at);
  }
  PageReplyValue reveal(const std::string& id) {
    auto call = host.command_call("main", "reveal_agent_artifact", {{"artifactId", id}});
    return app::commands::reveal_agent_artifact_in(call, locations());
  }

  TempDir home;
  CommandHost host;
};

TEST_F(ArtifactOpenTest, ARegisteredFileIsOpenedOrRevealedByItsResolvedPath) {
  fs::create_directory(base() / "links");
  fs::create_symlink(base() / "report.md", base() / "links" / "latest.md");
  registry({{"art-1", (base() / "report.md").string()}, {"art-link", (base() / "links" / "latest.md").string()}});

  const auto opened = open("art-1", locations());
  ASSERT_TRUE(opened.has_value()) << opened.error();
  EXPECT_EQ(opened->dump(), R"({"artifact_id":"art-1","ok":true})");
  // The link lies inside the folder and so does its target, so it is accepted and resolved to
  // report.md.
  ASSERT_TRUE(open("art-link", locations()).has_value());
  const std::string resolved = fs::canonical(base() / "report.md").string();
  EXPECT_EQ(host.opener().opened_paths(), (std::vector<std::string>{resolved, resolved}))
      << "the link's target, not the link";

  EXPECT_EQ(reveal("art-1"), PageReplyValue(Json{{"artifact_id", "art-1"}, {"ok", true}}));
  EXPECT_EQ(host.opener().revealed_paths(), std::vector<std::string>{resolved});
}

struct OpenRefusal {
  std::string label;
  std::string id;
  std::string code;
};

// The ids run through the checks in turn: the form of the id, the registry entry, the location of
// the path, and the existence of the file. A code tells which check stopped the id, and nothing
// may reach the opener.
TEST_F(ArtifactOpenTest, AnIdThatResolvesToNoSafeExistingFileGetsItsCode) {
  fs::create_directories(home.path() / "outside");
  std::ofstream(home.path() / "outside" / "secret.txt") << "secret";
  fs::create_symlink(home.path() / "outside", base() / "escape-link");
  std::ofstream(base() / "gone.md") << "x";
  // "later-escape" is listed twice, first with a valid path and then with one containing "..". The
  // last line counts, and it is refused although its text leads back to report.md.
  registry({
      {"later-escape", (base() / "report.md").string()},
      {"later-escape", (base() / "sub" / ".." / "report.md").string()},
      {"outside", (home.path() / "outside" / "secret.txt").string()},
      {"through-link", (base() / "escape-link" / "secret.txt").string()},
      {"relative", "Documents/Veko/report.md"},
      {"gone", (base() / "gone.md").string()},
  });
  // Removed after it was registered, so the path passes the location check and fails on existence
  // alone.
  fs::remove(base() / "gone.md");
  const std::vector<OpenRefusal> cases{
      {"empty", "", "invalid_artifact_id"},
      {"201 bytes", std::string(201, 'a'), "invalid_artifact_id"},
      {"control character", "art\x01", "invalid_artifact_id"},
      {"unknown", "art-none", "not_found"},
      {"last line with ..", "later-escape", "path_escape"},
      {"outside the folder", "outside", "path_escape"},
      {"link leading out", "through-link", "path_escape"},
      {"relative path", "relative", "path_escape"},
      {"deleted file", "gone", "file_missing"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(open(c.id, locations()), code(c.code)) << c.label;
  }
  // With locations this id gives path_escape; without them there is no registry to look in, so it
  // becomes not_found.
  EXPECT_EQ(open("outside", std::nullopt), code("not_found")) << "no home folder";
  fs::remove(locations().registry_path);
  // The same id gave file_missing above, so the missing registry is what changes the answer.
  EXPECT_EQ(open("gone", locations()), code("not_found")) << "no registry";
  EXPECT_TRUE(host.opener().opened_paths().empty());
}

TEST_F(ArtifactOpenTest, ASystemThatRefusesToOpenGivesOpenFailed) {
  registry({{"art-1", (base() / "report.md").string()}});
  // The failure is armed for one named operation, so open and reveal each need their own.
  host.app().fail_next_operation("open_path", "refused");
  EXPECT_EQ(open("art-1", locations()), code("open_failed"));
  host.app().fail_next_operation("reveal_item_in_dir", "refused");
  EXPECT_EQ(reveal("art-1"), code("open_failed"));
}

TEST_F(ArtifactOpenTest, OtherWindowsAreRefused) {
  for (const char* command : {"open_agent_artifact", "reveal_agent_artifact"}) {
    // No registry was written, yet the answer is not not_found: the window is checked before the
    // id is looked up.
    EXPECT_EQ(host.call("result-card", command, {{"artifactId", "art-1"}}), code("not allowed")) << command;
  }
}

// --- save ---

class ArtifactSaveTest : public ::testing::Test {
 protected:
  // The token is optional so that a derived fixture can run the same host without it. The base URL
  // ends in two slashes here to check how the request path is joined.
  explicit ArtifactSaveTest(bool with_agent_token = true)
      : host({.env =
                  with_agent_token
                      ? std::map<std::string, std::string, std::less<>>{{"PROXY_URL", server.base_url() + "//"},
                                                                        {"AGENT_PROXY_TOKEN", std::string(kAgentToken)}}
                      : std::map<std::string, std::string, std::less<>>{{"PROXY_URL", server.base_url()}}}) {
    serve("art-1", TestResponse::text(std::string(kHtml)));
  }

  // Takes the id as it appears in the request, already percent-encoded. The response is captured
  // by copy, so one route can answer repeated requests.
  void serve(const std::string& encoded_id, TestResponse response) {
    server.route("GET", "/agent/artifacts/" + encoded_id, [response](const TestRequest&) { return response; });
  }

  static Json args(const std::string& id, const std::string& name = "报告.pdf", bool render = false,
                   const std::string& after = "none") {
    return Json{{"artifactId", id}, {"suggestedFilename", name}, {"renderPdf", render}, {"afterSave", after}};
  }

  // A browser that is never there, unless a test puts one on the path.
  ArtifactSaveSetup setup(const fs::path& search_path) const {
    // The browser search sees just the given PATH, so a browser installed on the machine cannot
    // change the result. Temporary render files go to a folder the fixture removes.
    ArtifactSaveSetup setup;
    setup.render.env = fake_environment({{"PATH", search_path.string()}});
    setup.render.temp_root = render_root.path();
    return setup;
  }
  ArtifactSaveSetup setup() const { return setup(no_browser.path()); }

  // Runs the save on the host's task executor and returns at once. The test thread has to stay
  // free, because the save waits for a dialog that this same thread answers.
  std::future<PageReplyValue> start(Json arguments, ArtifactSaveSetup with) {
    auto call = host.command_call("agent-card", "save_agent_artifact", std::move(arguments));
    return boost::asio::co_spawn(host.executors().tasks,
                                 app::commands::save_agent_artifact_with(std::move(call), std::move(with)),
                                 boost::asio::use_future);
  }

  // The save dialog once it is open; its answer is `paths` (empty: cancelled).
  framework::DialogRequest answer_dialog(std::vector<std::string> paths) {
    // The dialog opens after the download and any rendering, so it has to be polled for. If none
    // appears the test is marked failed and an empty request returned, rather than reading the
    // front of an empty list.
    EXPECT_TRUE(eventually([&] { return !host.dialogs().pending().empty(); })) << "no save dialog";
    const auto pending = host.dialogs().pending();
    if (pending.empty()) {
      return {};
    }
    EXPECT_TRUE(host.dialogs().answer(pending.front().id, framework::DialogAnswer{false, std::move(paths)}));
    return pending.front().request;
  }

  // One whole save: start it, answer its dialog, then wait for the reply. Calling get before the
  // answer would block for good. Empty paths stand for a cancelled dialog, and asked receives the
  // request that the dialog was opened with.
  PageReplyValue save(Json arguments, ArtifactSaveSetup with, std::vector<std::string> paths,
                      framework::DialogRequest* asked = nullptr) {
    auto reply = start(std::move(arguments), std::move(with));
    const auto request = answer_dialog(std::move(paths));
    if (asked != nullptr) {
      *asked = request;
    }
    return reply.get();
  }

  // For a save that must fail before any dialog: one that opens a dialog fails the test (and is
  // cancelled there, so that it ends).
  PageReplyValue save_without_dialog(Json arguments, ArtifactSaveSetup with) {
    auto reply = start(std::move(arguments), std::move(with));
    // Waits for whichever comes first, the reply or a dialog. Waiting for the reply alone would
    // run to the timeout when a dialog opens by mistake.
    EXPECT_TRUE(eventually([&] {
      return reply.wait_for(std::chrono::seconds(0)) == std::future_status::ready || !host.dialogs().pending().empty();
    }));
    if (!host.dialogs().pending().empty()) {
      ADD_FAILURE() << "a dialog was opened";
      answer_dialog({});
    }
    return reply.get();
  }

  fs::path target(const std::string& name = "saved.pdf") const { return out.path() / name; }

  // Declared before the host because the host's environment is built from server.base_url(); the
  // reverse order would read a server that does not exist yet.
  TestServer server;
  CommandHost host;
  TempDir out;
  TempDir no_browser;
  TempDir render_root;
};

TEST_F(ArtifactSaveTest, TheDownloadedArtifactIsWrittenWhereTheUserChose) {
  framework::DialogRequest asked;
  // The spaces around the id and the name are there to be trimmed: the request and the reply carry
  // "art-1", and the dialog proposes the name without them.
  const auto reply = save(args("  art-1 ", " 季度报告.html "), setup(), {target().string()}, &asked);
  ASSERT_TRUE(reply.has_value()) << reply.error();
  EXPECT_EQ(reply->dump(), R"({"artifact_id":"art-1","saved":true,"rendered_pdf":false})");
  // The HTML is written to a path ending in .pdf exactly as answered; the extension the user chose
  // is not changed.
  EXPECT_EQ(read_text_file(target()), kHtml);
  EXPECT_EQ(asked.kind, framework::DialogRequest::Kind::Save);
  EXPECT_EQ(asked.default_name, "季度报告.html");
  EXPECT_EQ(asked.title, "");
  EXPECT_TRUE(asked.extensions.empty());
  // Checked before the second save, which sends a request of its own.
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].target, "/agent/artifacts/art-1") << "one slash from a base ending in two";

  EXPECT_EQ(save(args("art-1", "   "), setup(), {target().string()}, &asked),
            PageReplyValue(Json{{"artifact_id", "art-1"}, {"saved", true}, {"rendered_pdf", false}}));
  EXPECT_EQ(asked.default_name, "document") << "a blank name";
}

TEST_F(ArtifactSaveTest, TheIdTravelsPercentEncodedAsOnePathSegment) {
  // "/", "?", the space and "%" become %2F, %3F, %20 and %25, and "é" becomes its two UTF-8 bytes,
  // %C3%A9. The characters "-._~" stay as they are. An unencoded "/" or "?" would split the id
  // into further segments or a query.
  serve("a%2Fb%3Fc%20d%25%C3%A9-._~", TestResponse::text("ok"));
  // The dialog is cancelled, which is still a successful reply with saved false. It names the id
  // as the caller gave it, not the encoded form.
  EXPECT_EQ(save(args("a/b?c d%é-._~"), setup(), {}),
            PageReplyValue(Json{{"artifact_id", "a/b?c d%é-._~"}, {"saved", false}, {"rendered_pdf", false}}));
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].target, "/agent/artifacts/a%2Fb%3Fc%20d%25%C3%A9-._~");
}

TEST_F(ArtifactSaveTest, TheRequestCarriesTheAgentTokenAndTheSignedInUsersToken) {
  // The user's token is set through the command the page would use, with spaces around it that
  // must not reach the header.
  ASSERT_TRUE(host.call("main", "set_proxy_user_token", {{"token", " user-token-fake "}}).has_value());
  // Cancelling is enough here, because the download is made before the dialog opens.
  ASSERT_TRUE(save(args("art-1"), setup(), {}).has_value());
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].header("X-Agent-Token"), std::string(kAgentToken));
  EXPECT_EQ(server.requests()[0].header("Authorization"), "Bearer user-token-fake");
}

class ArtifactSaveWithoutTokensTest : public ArtifactSaveTest {
 protected:
  // Leaves the agent token out of the environment; the rest of the fixture is unchanged.
  ArtifactSaveWithoutTokensTest() : ArtifactSaveTest(false) {}
};

TEST_F(ArtifactSaveWithoutTokensTest, NoTokenMeansNoHeader) {
  ASSERT_TRUE(save(args("art-1"), setup(), {}).has_value());
  ASSERT_EQ(server.requests().size(), 1u);
  const auto names = server.requests()[0].header_names();
  EXPECT_EQ(std::ranges::count(names, "authorization"), 0);
  // The environment gives no token, but the credentials may still hold one, so the expected count
  // is taken from them and the test holds for both cases.
  EXPECT_EQ(std::ranges::count(names, "x-agent-token"), host.services().proxy_credentials->agent_proxy_token() ? 1 : 0)
      << "only a token built into the application is sent";
}

TEST_F(ArtifactSaveTest, ABlankOrDotIdIsRefusedWithoutARequest) {
  // Dots are not percent-encoded, so "." or ".." as a segment could be resolved to a different
  // path. Trimming comes first, which is why " .. " is refused too, and U+3000, the ideographic
  // space, counts as blank.
  for (const std::string id : {"", "   ", ".", "..", " .. ", "\u3000"}) {
    EXPECT_EQ(save_without_dialog(args(id), setup()), code("invalid_artifact_id")) << "[" << id << "]";
  }
  EXPECT_TRUE(server.requests().empty());
}

struct DownloadFailure {
  std::string label;
  std::string id;
  TestResponse response;
};

// Every failure gives the same code and must come before the dialog, so the user is never asked
// where to put a file that did not arrive.
TEST_F(ArtifactSaveTest, AFailedOrOversizedDownloadOpensNoDialog) {
  // The redirect points at art-1, which is served normally, so a failure there means that
  // redirects are not followed. The last two bodies lie either side of the 4096-byte limit: 4097
  // bytes fail and 4096 pass.
  const std::vector<DownloadFailure> cases{
      {"404", "art-404", TestResponse::text("missing", 404)},
      {"500", "art-500", TestResponse::text("broken", 500)},
      {"redirect", "art-302", TestResponse::redirect("/agent/artifacts/art-1")},
      {"stalled", "art-stall", TestResponse::stalled()},
      {"oversized", "art-big", TestResponse::text(std::string(4097, 'x'))},
      {"at the cap", "art-cap", TestResponse::text(std::string(4096, 'x'))},
  };
  ArtifactSaveSetup limits = setup();
  // Short enough for the stalled response to end quickly; the same limits apply to all the cases.
  limits.download_timeout = std::chrono::milliseconds(300);
  limits.body_limit = 4096;
  for (const auto& c : cases) {
    serve(c.id, c.response);
    if (c.label == "at the cap") {
      EXPECT_EQ(save(args(c.id), limits, {}),
                PageReplyValue(Json{{"artifact_id", c.id}, {"saved", false}, {"rendered_pdf", false}}));
    } else {
      EXPECT_EQ(save_without_dialog(args(c.id), limits), code("download_failed")) << c.label;
    }
  }
  // No route was added for this id, so the server's own answer to an unknown path must count as a
  // failure as well.
  EXPECT_EQ(save_without_dialog(args("art-unrouted"), limits), code("download_failed")) << "unrouted";
}

TEST_F(ArtifactSaveTest, ARenderedPdfReplacesTheHtmlUnderTheProposedName) {
  const FakeBrowser browser;
  framework::DialogRequest asked;
  // The fake browser's folder is the PATH of the render, so the search finds it there.
  EXPECT_EQ(save(args("art-1", "季度报告.pdf", true), setup(browser.folder()), {target().string()}, &asked),
            PageReplyValue(Json{{"artifact_id", "art-1"}, {"saved", true}, {"rendered_pdf", true}}));
  EXPECT_EQ(asked.default_name, "季度报告.pdf");
  EXPECT_EQ(read_text_file(target()), FakeBrowser::kPdf);
  // The browser must have been given the downloaded page unchanged, and its output, not that page,
  // is what ends up in the file.
  EXPECT_EQ(browser.html(), std::string(kHtml));
}

TEST_F(ArtifactSaveTest, WithoutABrowserTheHtmlIsSavedUnderAnHtmlName) {
  framework::DialogRequest asked;
  // The search path is an empty folder, so rendering fails. The save goes on with the HTML, and
  // the proposed name changes from .pdf to .html to match the content.
  EXPECT_EQ(save(args("art-1", "季度报告.pdf", true), setup(), {target("a.html").string()}, &asked),
            PageReplyValue(Json{{"artifact_id", "art-1"}, {"saved", true}, {"rendered_pdf", false}}));
  EXPECT_EQ(asked.default_name, "季度报告.html");
  EXPECT_EQ(read_text_file(target("a.html")), kHtml);
}

TEST_F(ArtifactSaveTest, ABrowserPastItsTimeIsKilledAndTheHtmlSavedInstead) {
  const FakeBrowser browser(FakeBrowser::Behaviour::Sleep);
  ManualClock clock;
  ArtifactSaveSetup slow = setup(browser.folder());
  slow.render.clock = &clock;
  // Stands in for the wait between two checks on the browser. It first makes sure the browser's
  // process has really started, then moves the clock one second, so the time limit is reached
  // without waiting for it.
  slow.render.sleep = [&](std::chrono::milliseconds) {
    EXPECT_TRUE(eventually([&] { return browser.sleeper().has_value(); }));
    clock.advance(std::chrono::seconds(1));
  };
  framework::DialogRequest asked;
  EXPECT_EQ(save(args("art-1", "report.pdf", true), slow, {target("r.html").string()}, &asked),
            PageReplyValue(Json{{"artifact_id", "art-1"}, {"saved", true}, {"rendered_pdf", false}}));
  EXPECT_EQ(asked.default_name, "report.html");
  EXPECT_EQ(read_text_file(target("r.html")), kHtml);
  // The fallback alone would also pass if the browser were left running, so the end of its process
  // is checked separately.
  EXPECT_TRUE(eventually([&] { return process_ended(*browser.sleeper()); }));
}

TEST_F(ArtifactSaveTest, CancellingTheDialogAfterARenderSavesNothing) {
  const FakeBrowser browser;
  // rendered_pdf reports that the render succeeded, which happens before the dialog, so it stays
  // true even though nothing was saved.
  EXPECT_EQ(save(args("art-1", "report.pdf", true), setup(browser.folder()), {}),
            PageReplyValue(Json{{"artifact_id", "art-1"}, {"saved", false}, {"rendered_pdf", true}}));
  EXPECT_TRUE(fs::is_empty(out.path()));
}

TEST_F(ArtifactSaveTest, AfterSavingTheFileIsOpenedOrRevealedOnlyForTheExactWords) {
  // The comparison is exact: neither case nor a trailing space is forgiven, although the id and
  // the name are trimmed. An unknown word does nothing and is not an error.
  const std::vector<std::pair<std::string, std::string>> cases{
      {"open", "opened"}, {"reveal", "revealed"}, {"Open", "nothing"}, {"reveal ", "nothing"}, {"", "nothing"}};
  std::size_t saves = 0;
  for (const auto& [after, expected] : cases) {
    // Each case saves to a new name, 1.html, 2.html and so on, because the opener's lists grow
    // over the loop and are searched by path.
    const fs::path path = target(std::to_string(++saves) + ".html");
    ASSERT_TRUE(save(args("art-1", "x.html", false, after), setup(), {path.string()}).has_value()) << after;
    const auto opened = host.opener().opened_paths();
    const auto revealed = host.opener().revealed_paths();
    EXPECT_EQ(std::ranges::count(opened, path.string()), expected == "opened" ? 1 : 0) << "[" << after << "]";
    EXPECT_EQ(std::ranges::count(revealed, path.string()), expected == "revealed" ? 1 : 0) << "[" << after << "]";
  }
  // The file is already written when opening is tried, so the refusal must leave the reply at
  // saved true.
  host.app().fail_next_operation("open_path", "refused");
  EXPECT_EQ(save(args("art-1", "x.html", false, "open"), setup(), {target("last.html").string()}),
            PageReplyValue(Json{{"artifact_id", "art-1"}, {"saved", true}, {"rendered_pdf", false}}))
      << "a refused open does not undo the save";
}

TEST_F(ArtifactSaveTest, AnUnusableAnswerOrAFailedWriteGivesSaveFailedAndKeepsTheOldFile) {
  std::ofstream(target()) << "the user's old file";
  // A relative answer is refused rather than resolved against the working directory.
  EXPECT_EQ(save(args("art-1"), setup(), {"relative/saved.pdf"}), code("save_failed"));
  // The parent folder does not exist, and the save reports a failure instead of creating it.
  EXPECT_EQ(save(args("art-1"), setup(), {(out.path() / "missing" / "saved.pdf").string()}), code("save_failed"));
  EXPECT_EQ(read_text_file(target()), "the user's old file");
  ASSERT_TRUE(save(args("art-1"), setup(), {target().string()}).has_value());
  EXPECT_EQ(read_text_file(target()), kHtml) << "an existing file is replaced";
}

TEST_F(ArtifactSaveTest, ThroughTheDispatcherOnlyMainAndTheAgentCardMaySave) {
  // The refusal comes before the download: the server must have seen no request.
  EXPECT_EQ(host.call("result-card", "save_agent_artifact", args("art-1")), code("not allowed"));
  EXPECT_TRUE(server.requests().empty());
  // Through the dispatcher no setup can be passed in, so this save asks for no PDF and does not
  // depend on a browser.
  auto reply = host.page("main").start_invoke("save_agent_artifact", args("art-1", "a.html"));
  answer_dialog({target("main.html").string()});
  EXPECT_EQ(reply.get(), PageReplyValue(Json{{"artifact_id", "art-1"}, {"saved", true}, {"rendered_pdf", false}}));
  EXPECT_EQ(read_text_file(target("main.html")), kHtml);
}

}  // namespace
}  // namespace talvoro::testing
