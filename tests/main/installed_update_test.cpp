// An update as a person gets it: the built program, driven through its bridge, checks a local release
// server over HTTPS, downloads and verifies a signed release that `tar czf` packed (with a path past
// 100 bytes), installs it, and `restart_app` then starts the installed program, which answers with the
// new version and reads its own configuration folder. A later normal launch of the old program still
// runs the old version; a second update keeps the folder of the program that installs it. The updater's folders are reached under the data folder's rule: a `dictavo`
// linked to another user's folder is left alone, one the user linked back from another disk is used.

#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "framework/bridge/bridge_client.hpp"
#include "framework/updater/update_manifest.hpp"
#include "built_programs.hpp"
#include "support/child_process.hpp"
#include "support/eventually.hpp"
#include "support/file_modes.hpp"
#include "support/temp_dir.hpp"
#include "support/test_certificates.hpp"
#include "support/test_server.hpp"
#include "support/update_release.hpp"

namespace talvoro::testing {
namespace {

using common::json::Json;
using framework::BridgeClient;

class InstalledUpdateTest : public ::testing::Test {
 protected:
  InstalledUpdateTest() {
    std::filesystem::create_directory(home_.path() / "run");
    std::filesystem::permissions(home_.path() / "run", std::filesystem::perms::owner_all);
    std::ofstream(trusted_roots()) << authority_.certificate_pem();
  }

  // The folder a release is packed from, with its configuration folder and a path past 100 bytes.
  std::filesystem::path release_folder(const std::string& version) const {
    const auto release = home_.path() / "release" / ("talvoro-" + version);
    std::filesystem::create_directories(release);
    std::filesystem::copy(kDeploymentProgram.parent_path() / "configs", release / "configs",
                          std::filesystem::copy_options::recursive);
    const auto long_path = release / fmt::format("share/{0}/{0}/notes.txt", std::string(60, 'n'));
    std::filesystem::create_directories(long_path.parent_path());
    std::ofstream(long_path) << "notes";
    return release;
  }

  // A copy of this program as the release `version`, packed as the release pipeline packs it.
  std::string pack_release_of_this_program(const std::string& version = "0.3.0") const {
    const auto release = release_folder(version);
    std::filesystem::copy_file(kDeploymentProgram, release / "talvoro");
    // A sanitizer build's program is hundreds of megabytes, most of it debug information it runs without.
    (void)run_tool("/usr/bin/strip", {"--strip-debug", (release / "talvoro").string()});
    std::ofstream(release / "test-version") << version << "\n";
    return tar_czf(release.parent_path(), release.filename().string());
  }

  // A release whose `talvoro` is a runnable file the system cannot start.
  std::string pack_release_whose_program_cannot_start(const std::string& version = "0.3.0") const {
    const auto release = release_folder(version);
    std::ofstream(release / "talvoro") << "not a program";
    std::filesystem::permissions(release / "talvoro", std::filesystem::perms(0755));
    return tar_czf(release.parent_path(), release.filename().string());
  }

  // Offers the release `version` packed as `archive`, signed for it.
  void serve(const std::string& archive, const std::string& version = "0.3.0") {
    const std::string archive_name = fmt::format("talvoro-{}.tar.gz", version);
    const std::string signature = keys_.sign(
        archive,
        {.trusted_comment = fmt::format("timestamp:1765000000\tfile:{}\tversion:{}", archive_name, version)});
    const std::string manifest =
        Json{{"version", version},
             {"platforms",
              {{std::string(framework::updater::current_platform()),
                {{"url", fmt::format("{}/download/{}", server_.base_url(), archive_name)},
                 {"signature", signature}}}}}}
            .dump();
    server_.route("GET", "/releases/latest.json",
                  [manifest](const TestRequest&) { return TestResponse::json(manifest); });
    server_.route("GET", fmt::format("/download/{}", archive_name), [archive](const TestRequest&) {
      TestResponse response;
      response.body = archive;
      return response;
    });
  }

  std::unique_ptr<RunningProgram> launch() const {
    auto program = std::make_unique<RunningProgram>(
        kDeploymentProgram, std::vector<std::string>{"--bridge", socket().string()},
        std::vector<std::string>{"HOME=" + home_.path().string(), "XDG_RUNTIME_DIR=" + (home_.path() / "run").string(),
                                 "TALVORO_TEST_RELEASE_HOST=127.0.0.1:" + std::to_string(server_.port()),
                                 "TALVORO_TEST_UPDATER_PUBKEY=" + keys_.public_key_base64(),
                                 "SSL_CERT_FILE=" + trusted_roots().string()});
    EXPECT_TRUE(program->wait_for_line(std::string(kSetupDone))) << program->output();
    return program;
  }

  // The main page, attached through a fresh bridge connection.
  struct Page {
    BridgeClient bridge;
    Json id;
    std::expected<Json, std::string> invoke(const std::string& command,
                                            std::chrono::milliseconds limit = std::chrono::seconds(10)) {
      return bridge.request(Json{{"op", "invoke"}, {"page", id}, {"command", command}}, limit);
    }
    // The version the running program answers with, or the error in its place.
    std::string version() {
      const auto answer = invoke("plugin:app|version");
      if (!answer) {
        return "error: " + answer.error();
      }
      return answer->is_string() ? answer->get<std::string>() : answer->dump();
    }
  };
  std::optional<Page> main_page() const {
    auto bridge = BridgeClient::connect(socket());
    if (!bridge) {
      ADD_FAILURE() << bridge.error();
      return std::nullopt;
    }
    const auto attached = bridge->request(Json{{"op", "attach"}, {"window", "main"}});
    if (!attached) {
      ADD_FAILURE() << attached.error();
      return std::nullopt;
    }
    return Page{std::move(*bridge), (*attached)["page"]};
  }

  // The name a running program was started under, as the system shows it.
  static std::filesystem::path first_argument(const RunningProgram& program) {
    std::ifstream cmdline(fmt::format("/proc/{}/cmdline", program.pid()), std::ios::binary);
    std::string first;
    std::getline(cmdline, first, '\0');
    return first;
  }

  // What an install left beside the install folder.
  std::vector<std::string> staging_folders() const {
    std::vector<std::string> names;
    for (const auto& item : std::filesystem::directory_iterator(install_dir().parent_path())) {
      if (item.path().filename().string().starts_with(".update.incoming-")) {
        names.push_back(item.path().filename().string());
      }
    }
    return names;
  }

  std::filesystem::path socket() const { return home_.path() / "bridge" / "talvoro.sock"; }
  std::filesystem::path trusted_roots() const { return home_.path() / "trusted-roots.pem"; }
  std::filesystem::path program_folder() const { return home_.path() / ".local/share/dictavo"; }
  std::filesystem::path install_dir() const { return program_folder() / "update"; }

  TempDir home_;
  TestCertificateAuthority authority_;
  TestServer server_{authority_.issue_for_loopback()};
  MinisignKeyPair keys_ = MinisignKeyPair::generate();
};

TEST_F(InstalledUpdateTest, RestartAfterAnInstallRunsTheInstalledProgram) {
  serve(pack_release_of_this_program());
  auto talvoro = launch();
  {
    auto page = main_page();
    ASSERT_TRUE(page);
    EXPECT_EQ(page->version(), "0.2.8");
    const auto found = page->invoke("plugin:updater|check");
    ASSERT_TRUE(found.has_value()) << found.error() << talvoro->output();
    EXPECT_EQ((*found)["version"], "0.3.0");
    EXPECT_EQ(page->invoke("plugin:updater|download_and_install", std::chrono::seconds(60)),
              (Json{{"version", "0.3.0"}, {"path", install_dir().string()}}))
        << talvoro->output();
    ASSERT_TRUE(page->bridge.send(Json{{"op", "invoke"}, {"page", page->id}, {"command", "restart_app"}}));
    ASSERT_TRUE(eventually([&] { return count_lines(talvoro->output(), kSetupDone) == 2; })) << talvoro->output();
  }
  auto restarted = main_page();
  ASSERT_TRUE(restarted);
  EXPECT_EQ(restarted->version(), "0.3.0") << talvoro->output();
  EXPECT_EQ(first_argument(*talvoro), install_dir() / "talvoro-0.3.0" / "talvoro")
      << "the installed program is started under its own name";
  const auto installed_configs = install_dir() / "talvoro-0.3.0" / "configs";
  EXPECT_THAT(talvoro->output(), ::testing::HasSubstr("[config] 配置根目录: " + installed_configs.string()));
  const auto stopped = talvoro->stop(SIGTERM);
  EXPECT_EQ(stopped.exit_code, 0) << stopped.output;

  auto old_program = launch();
  auto page = main_page();
  ASSERT_TRUE(page);
  EXPECT_EQ(page->version(), "0.2.8");
  EXPECT_EQ(old_program->stop(SIGTERM).exit_code, 0);
}

// 0.2.8 installs 0.3.0 and restarts into it; 0.3.0 installs 0.4.0, whose program cannot start, and
// restarts: the restart's fallback starts 0.3.0 again, from the folder its install was moved aside to,
// with its configuration and database. A later start, with nothing running from that folder, removes it.
TEST_F(InstalledUpdateTest, AfterASecondUpdateThatCannotStartTheFallbackRunsTheProgramThatInstalledIt) {
  auto talvoro = launch();
  const auto install_and_restart = [&](const std::string& from, const std::string& to, std::size_t starts) {
    auto page = main_page();
    ASSERT_TRUE(page);
    EXPECT_EQ(page->version(), from);
    const auto found = page->invoke("plugin:updater|check");
    ASSERT_TRUE(found.has_value()) << found.error() << talvoro->output();
    EXPECT_EQ((*found)["version"], to);
    ASSERT_TRUE(page->invoke("plugin:updater|download_and_install", std::chrono::seconds(60)).has_value())
        << talvoro->output();
    ASSERT_TRUE(page->bridge.send(Json{{"op", "invoke"}, {"page", page->id}, {"command", "restart_app"}}));
    ASSERT_TRUE(eventually([&] { return count_lines(talvoro->output(), kSetupDone) == starts; }))
        << talvoro->output();
  };
  serve(pack_release_of_this_program("0.3.0"), "0.3.0");
  ASSERT_NO_FATAL_FAILURE(install_and_restart("0.2.8", "0.3.0", 2));
  serve(pack_release_whose_program_cannot_start("0.4.0"), "0.4.0");
  ASSERT_NO_FATAL_FAILURE(install_and_restart("0.3.0", "0.4.0", 3));

  const auto unstartable = install_dir() / "talvoro-0.4.0" / "talvoro";
  EXPECT_THAT(talvoro->output(), ::testing::HasSubstr("[process] ⚠ could not start " + unstartable.string() +
                                                      ": Exec format error; starting this program again"));
  auto page = main_page();
  ASSERT_TRUE(page);
  EXPECT_EQ(page->version(), "0.3.0") << talvoro->output();
  const std::string running = std::filesystem::read_symlink(fmt::format("/proc/{}/exe", talvoro->pid())).string();
  const std::string kept_aside = (program_folder() / ".update.previous-").string();
  EXPECT_THAT(running, ::testing::StartsWith(kept_aside));
  EXPECT_THAT(running, ::testing::EndsWith("/talvoro-0.3.0/talvoro"));
  const auto kept = std::filesystem::path(running).parent_path();
  EXPECT_THAT(talvoro->output(), ::testing::HasSubstr("[config] 配置根目录: " + (kept / "configs").string()));
  for (const std::string missing : {"配置文件缺失", "读取 schema.sql 失败", "降级模式"}) {
    EXPECT_FALSE(talvoro->output().contains(missing)) << "a line with " << missing;
  }
  const auto stopped = talvoro->stop(SIGTERM);
  EXPECT_EQ(stopped.exit_code, 0) << stopped.output;

  auto old_program = launch();
  EXPECT_THAT(old_program->output(),
              ::testing::HasSubstr(fmt::format("[updater] removed `{}`, an earlier update no running program uses any more",
                                               kept.parent_path().filename().string())));
  EXPECT_FALSE(std::filesystem::exists(kept));
  EXPECT_TRUE(std::filesystem::exists(unstartable));
  EXPECT_EQ(old_program->stop(SIGTERM).exit_code, 0);
}

// The page asks for the restart right after the install, without waiting for its answer: the restart
// waits for the install and starts what it put in place, and no staging folder is left. What an earlier
// install cut short left is gone once the program has started.
TEST_F(InstalledUpdateTest, ARestartAskedForDuringTheInstallStartsTheInstalledProgram) {
  const auto cut_short = install_dir().parent_path() / ".update.incoming-Ab12Cd";
  std::filesystem::create_directories(cut_short / "talvoro-0.3.0");
  std::ofstream(cut_short / "talvoro-0.3.0" / "talvoro") << "half";
  std::filesystem::permissions(cut_short / "talvoro-0.3.0", std::filesystem::perms(0555));
  serve(pack_release_of_this_program());
  auto talvoro = launch();
  EXPECT_THAT(staging_folders(), ::testing::IsEmpty()) << talvoro->output();
  {
    auto page = main_page();
    ASSERT_TRUE(page);
    ASSERT_TRUE(page->invoke("plugin:updater|check").has_value()) << talvoro->output();
    ASSERT_TRUE(page->invoke("plugin:updater|download", std::chrono::seconds(60)).has_value()) << talvoro->output();
    ASSERT_TRUE(page->bridge.send(Json{{"op", "invoke"}, {"page", page->id}, {"command", "plugin:updater|install"}}));
    ASSERT_TRUE(page->bridge.send(Json{{"op", "invoke"}, {"page", page->id}, {"command", "restart_app"}}));
    ASSERT_TRUE(eventually([&] { return count_lines(talvoro->output(), kSetupDone) == 2; }, std::chrono::seconds(30)))
        << talvoro->output();
  }
  auto restarted = main_page();
  ASSERT_TRUE(restarted);
  EXPECT_EQ(restarted->version(), "0.3.0") << talvoro->output();
  EXPECT_THAT(staging_folders(), ::testing::IsEmpty());
  EXPECT_EQ(talvoro->stop(SIGTERM).exit_code, 0);
}

// The release's `talvoro` is a runnable file the system cannot start: the restart then starts the
// program that was running, so the application comes back instead of ending.
TEST_F(InstalledUpdateTest, AnInstalledProgramThatCannotStartLeavesTheRestartToThisProgram) {
  serve(pack_release_whose_program_cannot_start());
  auto talvoro = launch();
  {
    auto page = main_page();
    ASSERT_TRUE(page);
    ASSERT_TRUE(page->invoke("plugin:updater|check").has_value()) << talvoro->output();
    ASSERT_TRUE(page->invoke("plugin:updater|download_and_install", std::chrono::seconds(60)).has_value())
        << talvoro->output();
    ASSERT_TRUE(page->bridge.send(Json{{"op", "invoke"}, {"page", page->id}, {"command", "restart_app"}}));
    ASSERT_TRUE(eventually([&] { return count_lines(talvoro->output(), kSetupDone) == 2; })) << talvoro->output();
  }
  auto restarted = main_page();
  ASSERT_TRUE(restarted);
  EXPECT_EQ(restarted->version(), "0.2.8");
  const auto program = install_dir() / "talvoro-0.3.0" / "talvoro";
  EXPECT_THAT(talvoro->output(), ::testing::HasSubstr("[process] ⚠ could not start " + program.string() +
                                                      ": Exec format error; starting this program again"));
  EXPECT_EQ(talvoro->stop(SIGTERM).exit_code, 0);
}

// `dictavo` is a link to a folder of another user's, refused for the database and the telemetry: the
// updater neither cleans up what a cut-off install left there nor installs into it, and says why.
TEST_F(InstalledUpdateTest, AProgramFolderLinkedToAnotherUsersFolderIsNeitherCleanedUpNorInstalledInto) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "a folder of another user's needs root to make";
  }
  TempDir outside;
  const LinkedLeftover leftover = link_to_folder_with_leftover(program_folder(), outside.path(), kOrdinaryUser);
  const OutsideFile target(outside.path());
  const OutsideFile left(leftover.staging);
  const OutsideFile left_file(leftover.file);
  serve(pack_release_whose_program_cannot_start());
  auto talvoro = launch();
  const std::string refusal =
      "the updater's folder `" + program_folder().string() + "` cannot be used: refused: ";
  EXPECT_THAT(talvoro->output(), ::testing::HasSubstr("[updater] ⚠ no clean-up of unfinished installs: " + refusal));
  EXPECT_THAT(talvoro->output(), ::testing::Not(::testing::HasSubstr("[updater] removed")));
  {
    auto page = main_page();
    ASSERT_TRUE(page);
    ASSERT_TRUE(page->invoke("plugin:updater|check").has_value()) << talvoro->output();
    const auto installed = page->invoke("plugin:updater|download_and_install", std::chrono::seconds(60));
    EXPECT_FALSE(installed.has_value()) << talvoro->output();
    if (!installed) {
      EXPECT_THAT(installed.error(), ::testing::HasSubstr("could not install the update 0.3.0: " + refusal));
    }
  }
  const auto stopped = talvoro->stop(SIGTERM);
  EXPECT_EQ(stopped.exit_code, 0) << stopped.output;
  EXPECT_TRUE(target.unchanged());
  EXPECT_TRUE(left.unchanged());
  EXPECT_TRUE(left_file.unchanged());
}

// The user moved `dictavo` to another disk and linked it back: the start removes what a cut-off install
// left there, and an update is installed there.
TEST_F(InstalledUpdateTest, AProgramFolderLinkedBackFromAnotherDiskIsCleanedUpAndInstalledInto) {
  TempDir disk;
  const auto moved = disk.path() / "dictavo";
  const LinkedLeftover leftover = link_to_folder_with_leftover(program_folder(), moved);
  serve(pack_release_whose_program_cannot_start());
  auto talvoro = launch();
  const std::string removed = "[updater] removed `.update.incoming-AbC123`, left by an install that did not finish";
  EXPECT_THAT(talvoro->output(), ::testing::HasSubstr(removed));
  EXPECT_FALSE(std::filesystem::exists(leftover.staging));
  {
    auto page = main_page();
    ASSERT_TRUE(page);
    ASSERT_TRUE(page->invoke("plugin:updater|check").has_value()) << talvoro->output();
    EXPECT_EQ(page->invoke("plugin:updater|download_and_install", std::chrono::seconds(60)),
              (Json{{"version", "0.3.0"}, {"path", install_dir().string()}}))
        << talvoro->output();
  }
  const auto stopped = talvoro->stop(SIGTERM);
  EXPECT_EQ(stopped.exit_code, 0) << stopped.output;
  std::ifstream program(moved / "update" / "talvoro-0.3.0" / "talvoro");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(program), {}), "not a program");
  EXPECT_TRUE(std::filesystem::is_symlink(program_folder())) << "the user's link stays";
}

}  // namespace
}  // namespace talvoro::testing
