#include "app/commands/pdf_renderer.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "common/descriptor_io.hpp"

extern char** environ;

namespace talvoro::app::commands {
namespace {

namespace fs = std::filesystem;
using common::Descriptor;

constexpr std::string_view kBrowser = "google-chrome";
// What the executable search falls back to when "PATH" is unset, as the C library's own search does.
constexpr std::string_view kDefaultSearchPath = "/bin:/usr/bin";

// A folder of mode 0700 under `root` with a name nobody can guess, removed with its contents at the end.
class PrivateFolder {
 public:
  static std::optional<PrivateFolder> create(const fs::path& root) {
    std::string pattern = (root / "talvoro-render-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      return std::nullopt;
    }
    return PrivateFolder(fs::path(pattern));
  }
  PrivateFolder(PrivateFolder&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }
  PrivateFolder(const PrivateFolder&) = delete;
  PrivateFolder& operator=(const PrivateFolder&) = delete;
  PrivateFolder& operator=(PrivateFolder&&) = delete;
  ~PrivateFolder() {
    if (!path_.empty()) {
      std::error_code ignored;
      fs::remove_all(path_, ignored);
    }
  }
  const fs::path& path() const { return path_; }

 private:
  explicit PrivateFolder(fs::path path) : path_(std::move(path)) {}
  fs::path path_;
};

// A new file only: an existing name, or a link in its place, is refused rather than followed.
bool write_new_private_file(const fs::path& path, std::string_view bytes) {
  const Descriptor file(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  return file.valid() && common::write_all(file.get(), bytes);
}

// The regular file at `path`, never through a link.
std::optional<std::string> read_regular_file(const fs::path& path) {
  const Descriptor file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  struct stat info {};
  if (!file.valid() || ::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
    return std::nullopt;
  }
  return common::read_all(file.get());
}

// The program as the C library's executable search would find it: each entry of "PATH" in order, an
// empty entry meaning the working folder.
std::optional<fs::path> find_on_search_path(std::string_view program, const common::EnvLookup& env) {
  const std::string search = env("PATH").value_or(std::string(kDefaultSearchPath));
  std::string_view rest = search;
  for (;;) {
    const std::size_t end = std::min(rest.find(':'), rest.size());
    const std::string_view folder = rest.substr(0, end);
    const fs::path candidate = fs::path(folder.empty() ? std::string_view(".") : folder) / program;
    struct stat info {};
    if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
    if (end == rest.size()) {
      return std::nullopt;
    }
    rest.remove_prefix(end + 1);
  }
}

// Started in a process group of its own, so that a timeout kills whatever it started as well; its
// standard streams lead nowhere, and it starts with no signal blocked and the stop signals at default.
std::optional<pid_t> start_in_own_group(const fs::path& program, const std::vector<std::string>& arguments) {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  if (posix_spawn_file_actions_init(&actions) != 0) {
    return std::nullopt;
  }
  if (posix_spawnattr_init(&attributes) != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return std::nullopt;
  }
  sigset_t none;
  sigset_t defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
    sigaddset(&defaults, signal);
  }
  bool ready = posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0) == 0 &&
               posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0) == 0 &&
               posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0) == 0 &&
               posix_spawnattr_setflags(&attributes,
                                        POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF) == 0 &&
               posix_spawnattr_setpgroup(&attributes, 0) == 0 && posix_spawnattr_setsigmask(&attributes, &none) == 0 &&
               posix_spawnattr_setsigdefault(&attributes, &defaults) == 0;
  std::vector<char*> argv;
  std::string name = program.string();
  argv.push_back(name.data());
  std::vector<std::string> owned = arguments;
  for (std::string& argument : owned) {
    argv.push_back(argument.data());
  }
  argv.push_back(nullptr);
  pid_t child = -1;
  ready = ready && posix_spawn(&child, program.c_str(), &actions, &attributes, argv.data(), environ) == 0;
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (!ready) {
    return std::nullopt;
  }
  return child;
}

void reap(pid_t child) {
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
}

// Waits for the browser to exit, whatever its status; past the limit its whole group is killed.
std::expected<void, RenderError> wait_in_bounds(pid_t child, const PdfRenderSetup& setup) {
  const auto started = setup.clock->steady_now();
  for (;;) {
    int status = 0;
    const pid_t done = ::waitpid(child, &status, WNOHANG);
    if (done == child) {
      return {};
    }
    if (done < 0) {
      if (errno == EINTR) {
        continue;
      }
      return std::unexpected(RenderError::Failed);
    }
    const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(setup.clock->steady_now() - started);
    if (elapsed > setup.time_limit) {
      ::kill(-child, SIGKILL);
      reap(child);
      return std::unexpected(RenderError::Timeout);
    }
    if (setup.sleep) {
      setup.sleep(setup.poll_interval);
    } else {
      std::this_thread::sleep_for(setup.poll_interval);
    }
  }
}

std::string file_url(const fs::path& path) {
  std::string text = path.string();
  std::replace(text.begin(), text.end(), '\\', '/');
  return "file:///" + text;
}

fs::path temporary_root(const PdfRenderSetup& setup) {
  if (!setup.temp_root.empty()) {
    return setup.temp_root;
  }
  std::error_code error;
  fs::path root = fs::temp_directory_path(error);
  return error ? fs::path("/tmp") : root;
}

}  // namespace

std::string render_base_name(const common::Clock& clock) {
  const auto since_epoch = std::chrono::duration_cast<std::chrono::nanoseconds>(clock.now().time_since_epoch());
  const long long nanoseconds = since_epoch.count() < 0 ? 0 : static_cast<long long>(since_epoch.count());
  return fmt::format("talvoro-artifact-{}-{}", ::getpid(), nanoseconds);
}

std::string swap_ext_to_html(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  return std::string(dot == std::string_view::npos ? name : name.substr(0, dot)) + ".html";
}

std::expected<std::string, RenderError> render_html_to_pdf_via_browser(std::string_view html,
                                                                       const PdfRenderSetup& setup) {
  const auto folder = PrivateFolder::create(temporary_root(setup));
  if (!folder) {
    return std::unexpected(RenderError::Failed);
  }
  const std::string base = render_base_name(*setup.clock);
  const fs::path html_path = folder->path() / (base + ".html");
  const fs::path pdf_path = folder->path() / (base + ".pdf");
  if (!write_new_private_file(html_path, html)) {
    return std::unexpected(RenderError::Failed);
  }
  const auto browser = find_on_search_path(kBrowser, setup.env);
  if (!browser) {
    return std::unexpected(RenderError::Failed);
  }
  const auto child = start_in_own_group(*browser, {"--headless=new", "--disable-gpu", "--no-pdf-header-footer",
                                                   "--print-to-pdf=" + pdf_path.string(), file_url(html_path)});
  if (!child) {
    return std::unexpected(RenderError::Failed);
  }
  if (auto finished = wait_in_bounds(*child, setup); !finished) {
    return std::unexpected(finished.error());
  }
  // An empty file is a browser that wrote nothing, not a document.
  auto pdf = read_regular_file(pdf_path);
  if (!pdf || pdf->empty()) {
    return std::unexpected(RenderError::Failed);
  }
  return std::move(*pdf);
}

}  // namespace talvoro::app::commands
