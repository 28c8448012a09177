// The self-updater as the main page drives it, over real HTTPS to a local release server: a check
// against the application's version, the download verified against the trusted minisign key, and the
// install into the application's own folder, which a restart then starts. Whatever fails, nothing is
// installed.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>

#include <boost/asio/post.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/async_runtime/async_runtime.hpp"
#include "main/updater_fetch.hpp"
#include "common/descriptor_io.hpp"
#include "support/eventually.hpp"
#include "support/framework_host.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"
#include "support/test_server.hpp"
#include "support/update_release.hpp"

namespace talvoro::main {
namespace {

using common::json::Json;
using ::testing::HasSubstr;
using testing::names_in;
using testing::TarEntry;

// The default endpoint in start() and the route in serve() both use this path, so the updater
// under test finds the manifest unless a case passes an endpoint of its own.
constexpr std::string_view kManifestPath = "/releases/latest.json";

// Designated initialisers let a test name just the fields that differ from a plain 0.3.0 release.
// `version` goes only into the manifest: the address serve() builds for the archive ends in
// `talvoro-0.3.0.tar.gz` whatever it says, so a test can offer a number that disagrees with the
// file name or with what was signed.
struct Release {
  std::string version = "0.3.0";
  std::string archive{};   // what the server serves
  std::string signature{}; // base64 of the signature file
  std::string manifest{};  // overrides the manifest built from the above
};

// Lets the updater's jobs through to the blocking pool or, while held, keeps them waiting there: a page
// operation then stays under way for as long as a test needs.
class JobGate {
 public:
  // Holding stops jobs that reach pass() from now on; a job already past it runs on. Tests
  // therefore call this before they start the operation they want to keep waiting.
  void hold() {
    std::lock_guard lock(mutex_);
    held_ = true;
  }
  void release() {
    {
      // The flag changes under the mutex so that a job between testing it and going to sleep in
      // pass() cannot miss the wake-up. The inner scope then unlocks before the notification, so
      // woken jobs do not run straight into a locked mutex.
      std::lock_guard lock(mutex_);
      held_ = false;
    }
    opened_.notify_all();
  }
  // Blocks the pool thread that runs the job, not the thread that posted it. It returns at once
  // while the gate is open, and the predicate sends a spuriously woken job, or one woken after a
  // new hold(), back to waiting.
  void pass() {
    std::unique_lock lock(mutex_);
    opened_.wait(lock, [this] { return !held_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable opened_;
  bool held_ = false;
};

class UpdaterTest : public ::testing::Test {
 protected:
  // An ASSERT that fails between hold() and release() returns from the test early. Opening the
  // gate here keeps such a job from staying blocked in pass() while the fixture is destroyed;
  // releasing an open gate changes nothing.
  void TearDown() override { gate_->release(); }

  // A release as the pipeline packs it: the program and its configuration folder in one top folder.
  std::string good_archive() const {
    return testing::gzip(testing::make_tar({TarEntry::folder("talvoro-0.3.0"),
                                            TarEntry::file("talvoro-0.3.0/talvoro", "new build", 0755),
                                            TarEntry::folder("talvoro-0.3.0/configs"),
                                            TarEntry::file("talvoro-0.3.0/VERSION", "0.3.0")}));
  }

  // Registers the manifest and the archive under fixed paths. The table tests call it again before
  // starting the application for a case, so that case's content is what the updater reads. The
  // handlers capture copies, so `release` need not outlive the call.
  void serve(const Release& release) {
    const std::string archive_url = server_.base_url() + "/download/talvoro-0.3.0.tar.gz";
    // A non-empty `manifest` is served word for word, which allows text that is not JSON or lacks
    // this platform. Otherwise the archive is listed under the platform the updater itself
    // reports, so the test works on whichever platform it is built for.
    const std::string manifest =
        !release.manifest.empty()
            ? release.manifest
            : Json{{"version", release.version},
                   {"notes", "faster"},
                   {"pub_date", "2026-12-01T10:00:00Z"},
                   {"platforms",
                    {{std::string(framework::updater::current_platform()),
                      {{"url", archive_url}, {"signature", release.signature}}}}}}
                  .dump();
    server_.route("GET", std::string(kManifestPath), [manifest](const testing::TestRequest&) {
      return testing::TestResponse::json(manifest);
    });
    server_.route("GET", "/download/talvoro-0.3.0.tar.gz", [archive = release.archive](const testing::TestRequest&) {
      testing::TestResponse response;
      response.body = archive;
      return response;
    });
  }

  // The test server's certificate is issued by `authority_`, which no system store knows. Adding
  // it as an extra root lets the updater's real certificate check succeed; without it the HTTPS
  // requests to the server would fail.
  core::http::HttpClientOptions client_options() const {
    core::http::HttpClientOptions client;
    client.extra_root_certificates_pem = {authority_.certificate_pem()};
    return client;
  }

  // The updater as the application makes it, but its jobs pass `gate_` first, and a restart waits at
  // most `restart_wait` for an install.
  std::shared_ptr<framework::Updater> gated_updater(
      std::chrono::milliseconds restart_wait = framework::kRestartWaitForInstall) {
    auto fetch = make_updater_fetch(runtime_.network_executor(), runtime_.stopping(), client_options());
    // ASSERT cannot be used in a function that returns a value, so a failure is recorded here and
    // the options below fall back to an empty Fetch instead of dereferencing an expected that
    // holds no value.
    EXPECT_TRUE(fetch.has_value());
    return std::make_shared<framework::Updater>(framework::Updater::Options{
        .fetch = fetch ? std::move(*fetch) : framework::Updater::Fetch(),
        .run_blocking =
            [gate = gate_, blocking = runtime_.blocking_executor()](std::function<void()> job) {
              // The job is posted first and passes the gate on the blocking pool, so the caller of
              // run_blocking returns at once even while the gate is held. The lambdas share
              // ownership of the gate, which keeps it alive for a job that is still queued when
              // the fixture lets go of its own pointer.
              boost::asio::post(blocking, [gate, job = std::move(job)] {
                gate->pass();
                job();
              });
            },
        .install_dir = common::PrivateFolder(install_dir()),
        .restart_wait = restart_wait,
    });
  }

  // The application, version 0.2.8, its updater (by default the application's own) reading
  // `endpoint` and trusting `public_key`.
  std::unique_ptr<testing::RunningApp> start(std::string public_key, std::optional<std::string> endpoint = {},
                                             std::shared_ptr<framework::Updater> updater = nullptr) {
    // Each call builds a new context and, unless one is passed in, a new updater. A table test
    // thus starts each case without the update an earlier case checked or downloaded.
    auto context = std::make_shared<framework::Context>();
    context->identity.version = "0.2.8";
    context->version = *framework::parse_semantic_version("0.2.8");
    context->updater.endpoints = {endpoint.value_or(server_.base_url() + std::string(kManifestPath))};
    context->updater.public_key = std::move(public_key);
    // The grants go to windows matching `main` and name the operations without the `plugin:`
    // prefix that pages use when they invoke them. A window with another label gets no updater
    // permission.
    for (const char* operation : {"updater|check", "updater|download", "updater|install",
                                  "updater|download_and_install"}) {
      context->permissions.grant(operation, framework::PermissionGrant{{*framework::GlobPattern::parse("main")}});
    }
    framework::Builder builder;
    builder.plugin(updater ? std::move(updater) : make_updater(runtime_, common::PrivateFolder(install_dir()), client_options()));
    auto running = std::make_unique<testing::RunningApp>(std::move(builder), std::move(context));
    running->app().add_window("main");
    return running;
  }

  // The folder lies two levels below the temporary one, so its parent `talvoro` belongs to the
  // updater alone. Listing that parent shows anything an install leaves beside `update`, such as a
  // staging folder.
  std::filesystem::path install_dir() const { return temp_.path() / "talvoro" / "update"; }
  std::filesystem::path installed_program() const { return install_dir() / "talvoro-0.3.0" / "talvoro"; }

  // Looks at the install folder itself, not its content: even an empty folder counts as something
  // installed. It suits only tests that have not created the folder themselves.
  bool nothing_installed() const { return !std::filesystem::exists(install_dir()); }

  // Members are built in this order and destroyed in reverse. The log capture comes first so that
  // it spans the life of the others, and `authority_` must precede `server_`, whose initialiser
  // asks it for a certificate.
  testing::LogCapture log_;
  testing::TempDir temp_;
  testing::TestCertificateAuthority authority_;
  testing::TestServer server_{authority_.issue_for_loopback()};
  common::AsyncRuntime runtime_;
  testing::MinisignKeyPair keys_ = testing::MinisignKeyPair::generate();
  std::shared_ptr<JobGate> gate_ = std::make_shared<JobGate>();
};

TEST_F(UpdaterTest, ANewerSignedReleaseIsCheckedDownloadedVerifiedAndInstalled) {
  const std::string archive = good_archive();
  // The signature covers the exact bytes served. Packing once and using the same string for both
  // keeps them identical.
  serve({.archive = archive, .signature = keys_.sign(archive)});
  auto running = start(keys_.public_key_base64());
  testing::TestPage page(running->app(), "main");

  // The page sees other names than the manifest uses: `notes` arrives as `body` and `pub_date` as
  // `date`, while `currentVersion` comes from the application's context.
  EXPECT_EQ(page.invoke("plugin:updater|check"),
            (Json{{"version", "0.3.0"}, {"currentVersion", "0.2.8"}, {"date", "2026-12-01T10:00:00Z"},
                  {"body", "faster"}}));
  const auto installed = page.invoke("plugin:updater|download_and_install");
  ASSERT_TRUE(installed.has_value()) << installed.error();
  EXPECT_EQ(*installed, (Json{{"version", "0.3.0"}, {"path", install_dir().string()}}));

  std::ifstream binary(installed_program());
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(binary), {}), "new build");
  EXPECT_TRUE(log_.contains("[updater] update 0.3.0 installed"));
  // A successful install uses up the download, so a second install is refused instead of putting
  // the same archive in place again.
  EXPECT_EQ(page.invoke("plugin:updater|install"),
            std::unexpected(std::string("no downloaded update to install: download it first")));

  running->app().restart();
  const auto outcome = running->outcome();
  ASSERT_TRUE(outcome.has_value()) << outcome.error();
  EXPECT_TRUE(outcome->restart);
  EXPECT_EQ(outcome->restart_program, installed_program()) << "the restart starts the installed program";
}

TEST_F(UpdaterTest, WithoutAnInstalledUpdateARestartStartsTheRunningProgramAgain) {
  auto running = start(keys_.public_key_base64());
  running->app().restart();
  const auto outcome = running->outcome();
  ASSERT_TRUE(outcome.has_value()) << outcome.error();
  EXPECT_TRUE(outcome->restart);
  // An empty path is how the outcome says that no other program was chosen, so the restart starts
  // the one already running.
  EXPECT_EQ(outcome->restart_program, std::filesystem::path());
}

// The page asks for a restart while the install it asked for is still under way: the restart waits for
// it and starts what it installed.
TEST_F(UpdaterTest, ARestartDuringAnInstallWaitsForItAndStartsTheInstalledProgram) {
  const std::string archive = good_archive();
  serve({.archive = archive, .signature = keys_.sign(archive)});
  auto running = start(keys_.public_key_base64(), {}, gated_updater());
  testing::TestPage page(running->app(), "main");
  ASSERT_TRUE(page.invoke("plugin:updater|check").has_value());
  ASSERT_TRUE(page.invoke("plugin:updater|download").has_value());

  // The gate closes only after the check and the download, whose jobs must get through. From here
  // just the install is kept waiting.
  gate_->hold();
  // start_invoke() hands back a future instead of waiting for the answer. A plain invoke() would
  // block here, since the install cannot finish until this same thread opens the gate.
  auto installing = page.start_invoke("plugin:updater|install", Json::object());
  running->app().restart();
  // Waiting for the log line proves that the restart has met the unfinished install. If the gate
  // opened earlier, the install could be done before the restart looked, and the waiting would go
  // untested.
  ASSERT_TRUE(testing::eventually([&] { return log_.contains("[updater] the restart waits for the update being installed"); }));
  gate_->release();
  const auto outcome = running->outcome();
  ASSERT_TRUE(outcome.has_value()) << outcome.error();
  EXPECT_EQ(outcome->restart_program, installed_program());
  EXPECT_TRUE(installing.get().has_value());
  // The single entry `update` shows that the finished install left no staging folder beside it.
  EXPECT_THAT(names_in(install_dir().parent_path()), ::testing::ElementsAre("update"));
}

// An install that has not begun when the restart's wait ends does not begin after it: the restart
// starts the program that runs, and nothing is put in place behind its back.
TEST_F(UpdaterTest, AnInstallTheRestartCouldNotWaitForDoesNotBeginAfterIt) {
  const std::string archive = good_archive();
  serve({.archive = archive, .signature = keys_.sign(archive)});
  // The gate stays closed until the outcome is known, so the 20 ms always run out, however slow
  // the machine is. A short wait merely keeps the test quick.
  auto running = start(keys_.public_key_base64(), {}, gated_updater(std::chrono::milliseconds(20)));
  testing::TestPage page(running->app(), "main");
  ASSERT_TRUE(page.invoke("plugin:updater|check").has_value());
  ASSERT_TRUE(page.invoke("plugin:updater|download").has_value());

  gate_->hold();
  auto installing = page.start_invoke("plugin:updater|install", Json::object());
  running->app().restart();
  const auto outcome = running->outcome();
  ASSERT_TRUE(outcome.has_value()) << outcome.error();
  EXPECT_EQ(outcome->restart_program, std::filesystem::path());
  EXPECT_TRUE(log_.contains(
      "[updater] ⚠ the update is still being installed after 20 ms; the restart goes on without it"));
  // The order matters: the outcome is already settled when the queued job gets through, so the job
  // starts after the restart has given up on it. Asking `installing` for its answer before this
  // line would wait forever, because the answer depends on the held job.
  gate_->release();
  EXPECT_EQ(installing.get(),
            std::unexpected(std::string("the application is restarting: nothing more is installed")));
  EXPECT_TRUE(nothing_installed());
}

// A process that ended while it installed (a quit, a crash, a restart that could not wait) left its
// staging folder, or the content it replaced, beside the install folder; the next start removes it,
// read-only folders and all, but not a folder an install of another instance holds, nor what only
// looks alike.
TEST_F(UpdaterTest, TheNextStartRemovesWhatAnInstallThatDidNotFinishLeft) {
  const auto beside = install_dir().parent_path();
  std::filesystem::create_directories(install_dir());
  std::ofstream(install_dir() / "installed.txt") << "installed";
  for (const char* leftover : {".update.incoming-Ab12Cd", ".update.incoming-Zz90xY"}) {
    std::filesystem::create_directories(beside / leftover / "talvoro-0.3.0" / "configs");
    std::ofstream(beside / leftover / "talvoro-0.3.0" / "talvoro") << "half";
    // Without write permission on the folder, the entries in it cannot be unlinked by an ordinary
    // user. The removal has to restore the permission first, or these leftovers would stay.
    std::filesystem::permissions(beside / leftover / "talvoro-0.3.0", std::filesystem::perms(0555));
  }
  std::filesystem::create_directories(beside / ".update.incoming-InUse1");
  const common::Descriptor in_use(::open((beside / ".update.incoming-InUse1").c_str(), O_RDONLY | O_DIRECTORY));
  // A flock belongs to the open file description, so it also conflicts with a descriptor the
  // updater opens itself in this same process. `in_use` must therefore live to the end of the
  // test; once it closes, the folder counts as abandoned. LOCK_NB turns an unexpected conflict
  // into a failure instead of a hang.
  ASSERT_EQ(::flock(in_use.get(), LOCK_EX | LOCK_NB), 0);
  std::filesystem::create_directories(temp_.path() / "elsewhere");
  std::ofstream(temp_.path() / "elsewhere" / "kept.txt") << "kept";
  // The name has the same shape as a real leftover, but it is a link. Removing through it would
  // reach `kept.txt`, which is checked at the end.
  std::filesystem::create_directory_symlink(temp_.path() / "elsewhere", beside / ".update.incoming-Link01");
  std::ofstream(beside / ".update.incoming-file") << "a file";
  std::filesystem::create_directories(beside / "other");

  auto running = start(keys_.public_key_base64());
  running->settle();
  // ElementsAre also checks the order, here by byte value: `.` sorts before `o` and `u`, and after
  // the common prefix `I` comes before `L` and `L` before the lower-case `f`. The two unlocked
  // folders are gone, while the locked one, the link and the plain file remain.
  EXPECT_THAT(names_in(beside), ::testing::ElementsAre(".update.incoming-InUse1", ".update.incoming-Link01",
                                                       ".update.incoming-file", "other", "update"));
  EXPECT_TRUE(std::filesystem::exists(install_dir() / "installed.txt"));
  EXPECT_TRUE(std::filesystem::exists(temp_.path() / "elsewhere" / "kept.txt"));
  EXPECT_TRUE(log_.contains("[updater] removed `.update.incoming-Ab12Cd`, left by an install that did not finish"));
}

// Anything but a folder in the install folder's place (its own user's doing, or a stale link) is refused
// by the first step after it appeared, before that step downloads anything, and nothing is written
// through it.
TEST_F(UpdaterTest, AnInstallFolderThatIsNoFolderIsRefusedBeforeAnythingIsDownloaded) {
  const std::string archive = good_archive();
  serve({.archive = archive, .signature = keys_.sign(archive)});
  const std::vector<std::string> steps = {"check", "download", "install"};
  const auto elsewhere = temp_.path() / "elsewhere";
  for (const auto what : testing::kNotAFolder) {
    for (std::size_t refused_at = 0; refused_at < steps.size(); ++refused_at) {
      SCOPED_TRACE(testing::label_of(what) + " before the " + steps[refused_at]);
      // Clears what the previous round put in place. Removing a symbolic link does not remove its
      // target, so `elsewhere` is deleted on its own.
      std::filesystem::remove_all(install_dir().parent_path());
      std::filesystem::remove_all(elsewhere);
      auto running = start(keys_.public_key_base64());
      testing::TestPage page(running->app(), "main");
      for (std::size_t step = 0; step < refused_at; ++step) {
        ASSERT_TRUE(page.invoke("plugin:updater|" + steps[step]).has_value());
      }
      const std::string stands = testing::put_in_place_of_a_folder(install_dir(), what, elsewhere);
      const std::string refusal =
          "the install folder `" + install_dir().string() + "` cannot be used: refused: " + stands + " stands in its place";
      // Indexed like `steps`: the check reports the bare refusal, while the download and the
      // install put the version they were working on in front of it.
      const std::vector<std::string> expected = {refusal, "could not download the update 0.3.0: " + refusal,
                                                 "could not install the update 0.3.0: " + refusal};
      // Counted after the steps that were meant to succeed, so the comparison below measures the
      // refused step alone. Even the check must refuse before it asks for the manifest.
      const std::size_t requests = server_.requests().size();
      EXPECT_EQ(page.invoke("plugin:updater|" + steps[refused_at]), std::unexpected(expected[refused_at]));
      EXPECT_EQ(server_.requests().size(), requests) << "nothing is downloaded";
      EXPECT_THAT(names_in(install_dir().parent_path()), ::testing::ElementsAre("update"));
      if (std::filesystem::is_directory(elsewhere)) {
        EXPECT_THAT(names_in(elsewhere), ::testing::IsEmpty());
      }
    }
  }
}

TEST_F(UpdaterTest, DownloadAndInstallAreSeparateStepsForThePage) {
  const std::string archive = good_archive();
  // `Ed` is minisign's signature over the file itself, as opposed to `ED` over its hash, so this
  // test also covers that form being accepted.
  serve({.archive = archive, .signature = keys_.sign(archive, {.algorithm = "Ed"})});
  auto running = start(keys_.public_key_base64());
  testing::TestPage page(running->app(), "main");

  // Nothing has been checked yet, so there is no offered release to fetch. The steps depend on
  // each other in the order check, download, install.
  EXPECT_EQ(page.invoke("plugin:updater|download"),
            std::unexpected(std::string("no update to download: check for one first")));
  ASSERT_TRUE(page.invoke("plugin:updater|check").has_value());
  // `size` is the length of the compressed archive as served, not of its unpacked content.
  EXPECT_EQ(page.invoke("plugin:updater|download"), (Json{{"version", "0.3.0"}, {"size", archive.size()}}));
  EXPECT_TRUE(nothing_installed());
  ASSERT_TRUE(page.invoke("plugin:updater|install").has_value());
  EXPECT_TRUE(std::filesystem::exists(install_dir() / "talvoro-0.3.0" / "VERSION"));
}

TEST_F(UpdaterTest, AnArchiveWhoseSignatureDoesNotVerifyIsNeverInstalled) {
  const std::string archive = good_archive();
  const auto stranger = testing::MinisignKeyPair::generate();
  // This archive and the next carry valid signatures by the trusted key in their cases, so the
  // signature check lets them through and the unpacking rules have to refuse them.
  const std::string traversal = testing::gzip(testing::make_tar({TarEntry::file("../../escaped.txt", "x")}));
  const std::string no_program = testing::gzip(testing::make_tar(
      {TarEntry::file("bin/talvoro", "new build", 0755), TarEntry::folder("configs")}));
  struct Case {
    std::string name;
    Release release;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"tampered archive", {.archive = archive + "tampered", .signature = keys_.sign(archive)},
       "the update archive's signature does not verify"},
      {"another key", {.archive = archive, .signature = stranger.sign(archive)}, "signed with key"},
      {"forged trusted comment",
       {.archive = archive, .signature = keys_.sign(archive, {.forged_trusted_comment = "file:evil.tar.gz"})},
       "the update signature's trusted comment does not verify"},
      {"unknown algorithm", {.archive = archive, .signature = keys_.sign(archive, {.algorithm = "Ex"})},
       "unknown signature algorithm"},
      {"no signature file", {.archive = archive, .signature = "bm90IGEgc2lnbmF0dXJl"},
       "not a minisign signature file"},
      {"signed archive leaving its folder", {.archive = traversal, .signature = keys_.sign(traversal)},
       "climbs out"},
      {"signed archive without the release's program", {.archive = no_program, .signature = keys_.sign(no_program)},
       "could not install the update 0.3.0: the update archive holds no program `talvoro-0.3.0/talvoro`"},
  };
  for (const auto& c : cases) {
    serve(c.release);
    auto running = start(keys_.public_key_base64());
    testing::TestPage page(running->app(), "main");
    // The check succeeds even for these releases, because it reads only the manifest. The
    // signature is verified against the archive once that has been downloaded.
    ASSERT_TRUE(page.invoke("plugin:updater|check").has_value()) << c.name;
    const auto outcome = page.invoke("plugin:updater|download_and_install");
    ASSERT_FALSE(outcome.has_value()) << c.name;
    EXPECT_THAT(outcome.error(), HasSubstr(c.error)) << c.name;
    EXPECT_TRUE(nothing_installed()) << c.name;
    // `../../escaped.txt` would land here if unpacked from a folder directly inside `talvoro`,
    // since two steps up from `talvoro/update` is the temporary folder. From one level deeper it
    // would land in `talvoro`, which the next line covers.
    EXPECT_FALSE(std::filesystem::exists(temp_.path() / "escaped.txt")) << c.name;
    EXPECT_FALSE(std::filesystem::exists(temp_.path() / "talvoro" / "escaped.txt")) << c.name;
  }
}

// The manifest is not signed: only the signature's trusted comment says which release an archive is.
TEST_F(UpdaterTest, OnlyAnArchiveSignedAsTheOfferedReleaseIsInstalled) {
  const std::string archive = good_archive();
  // Signs the good archive with the trusted key and the given trusted comment, so both signatures
  // are genuine. What the comment says is then the only reason left to refuse it.
  const auto signed_as = [&](std::string trusted_comment) {
    return keys_.sign(archive, {.trusted_comment = std::move(trusted_comment)});
  };
  struct Case {
    std::string name;
    Release release;
    std::string error;
  };
  // In the first case the manifest says 9.9.9 while the archive address still ends in
  // `talvoro-0.3.0.tar.gz`. The signed file name therefore agrees, and the signed version 0.2.5
  // alone causes the refusal. The last case is the reverse: the version matches and the file name
  // does not.
  const std::vector<Case> cases = {
      {"older release under a new number",
       {.version = "9.9.9", .archive = archive,
        .signature = signed_as("timestamp:1765000000\tfile:talvoro-0.3.0.tar.gz\tversion:0.2.5")},
       "the update archive was signed for version 0.2.5, not for the manifest's 9.9.9"},
      {"no version signed",
       {.archive = archive, .signature = signed_as("timestamp:1765000000\tfile:talvoro-0.3.0.tar.gz")},
       "the update signature's trusted comment names no version"},
      {"signed as another archive",
       {.archive = archive, .signature = signed_as("timestamp:1765000000\tfile:talvoro-darwin.tar.gz\tversion:0.3.0")},
       "the update archive was signed as `talvoro-darwin.tar.gz`, not as the manifest's `talvoro-0.3.0.tar.gz`"},
  };
  for (const auto& c : cases) {
    serve(c.release);
    auto running = start(keys_.public_key_base64());
    testing::TestPage page(running->app(), "main");
    ASSERT_TRUE(page.invoke("plugin:updater|check").has_value()) << c.name;
    EXPECT_EQ(page.invoke("plugin:updater|download_and_install"), std::unexpected(c.error)) << c.name;
    EXPECT_TRUE(nothing_installed()) << c.name;
    // The log is shared by all the cases, but the error text differs from one to the next, so a
    // line left by an earlier case cannot satisfy this check.
    EXPECT_TRUE(log_.contains("[updater] ⚠ update " + c.release.version + " refused: " + c.error)) << c.name;
  }
}

TEST_F(UpdaterTest, AChecksThatFindsNothingToInstallSaysWhy) {
  const std::string archive = good_archive();
  testing::RefusedPort down;
  struct Case {
    std::string name;
    Release release;
    std::string key;
    std::optional<std::string> endpoint;
    std::string error;  // empty: no update (null)
  };
  // In the first two cases nothing is wrong, there is just nothing newer than 0.2.8: an equal
  // version and an older one, written with a leading `v`, both answer null. The others must fail
  // with a reason. The last two use a default Release, because their endpoint leads away from the
  // manifest that serve() registers.
  const std::vector<Case> cases = {
      {"same version", {.version = "0.2.8", .archive = archive, .signature = keys_.sign(archive)},
       keys_.public_key_base64(), {}, ""},
      {"older version", {.version = "v0.2.7", .archive = archive, .signature = keys_.sign(archive)},
       keys_.public_key_base64(), {}, ""},
      {"empty key", {.archive = archive, .signature = keys_.sign(archive)}, "", {},
       "no updater public key is configured, so updates are refused"},
      {"manifest not JSON", {.manifest = "<html>maintenance</html>"}, keys_.public_key_base64(), {},
       "the update manifest is not valid JSON"},
      {"manifest without this platform", {.manifest = R"({"version":"0.3.0","platforms":{"plan9-mips":{}}})"},
       keys_.public_key_base64(), {}, "no archive for the platform"},
      {"archive over plain http",
       {.manifest = R"({"version":"0.3.0","url":"http://127.0.0.1:9/talvoro-0.3.0.tar.gz","signature":"c2ln"})"},
       keys_.public_key_base64(), {}, "the update manifest's archive address is not an https address"},
      {"manifest missing", {}, keys_.public_key_base64(), server_.base_url() + "/releases/missing.json",
       "could not read the update manifest"},
      {"server down", {}, keys_.public_key_base64(), down.base_url() + std::string(kManifestPath),
       "could not read the update manifest"},
  };
  for (const auto& c : cases) {
    serve(c.release);
    auto running = start(c.key, c.endpoint);
    testing::TestPage page(running->app(), "main");
    const auto checked = page.invoke("plugin:updater|check");
    if (c.error.empty()) {
      // Null is a successful answer, distinct from an error, so the page can tell "up to date"
      // from "could not find out".
      EXPECT_EQ(checked, Json(nullptr)) << c.name;
    } else {
      ASSERT_FALSE(checked.has_value()) << c.name;
      EXPECT_THAT(checked.error(), HasSubstr(c.error)) << c.name;
    }
    // Whether the check answered null or failed, it must leave no update behind that a later step
    // could pick up.
    EXPECT_FALSE(page.invoke("plugin:updater|download_and_install").has_value()) << c.name;
    EXPECT_TRUE(nothing_installed()) << c.name;
  }
}

TEST_F(UpdaterTest, OnlyTheMainPageOfTheBundleMayUpdate) {
  serve({.archive = good_archive(), .signature = keys_.sign(good_archive())});
  auto running = start(keys_.public_key_base64());
  running->app().add_window("capsule");
  testing::TestPage capsule(running->app(), "capsule");
  // This page has the label `main`, which the grants match, but a remote origin. Together with the
  // capsule page, which has the wrong label, it shows that label and origin both count.
  testing::TestPage remote(running->app(), "main", framework::PageOrigin{framework::PageOrigin::Kind::Remote,
                                                                         "https://elsewhere.example/"});
  EXPECT_FALSE(capsule.invoke("plugin:updater|check").has_value());
  EXPECT_FALSE(remote.invoke("plugin:updater|download_and_install").has_value());
  // The refusal comes before the updater does any work: the capsule's check would otherwise have
  // asked the server for the manifest.
  EXPECT_TRUE(server_.requests().empty());
}

}  // namespace
}  // namespace talvoro::main
