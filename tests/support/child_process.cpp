#include "support/child_process.hpp"

#include <spawn.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <stdexcept>

namespace talvoro::testing {

namespace {

ProcessOutcome spawn_and_collect(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                                 const std::vector<std::string>& environment, const std::optional<StopAfterLine>& stop,
                                 const std::optional<std::filesystem::path>& working_dir) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) {
    throw std::runtime_error("pipe failed");
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDERR_FILENO);
  posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
  posix_spawn_file_actions_addclose(&actions, pipe_fds[1]);
  if (working_dir) {
    posix_spawn_file_actions_addchdir_np(&actions, working_dir->c_str());
  }

  std::string path = program.string();
  std::vector<std::string> argument_copy = arguments;
  std::vector<char*> argv{path.data()};
  for (auto& argument : argument_copy) {
    argv.push_back(argument.data());
  }
  argv.push_back(nullptr);
  std::vector<std::string> env_copy = environment;
  std::vector<char*> envp;
  for (auto& entry : env_copy) {
    envp.push_back(entry.data());
  }
  envp.push_back(nullptr);

  pid_t pid = 0;
  const int spawned = ::posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);
  if (spawned != 0) {
    ::close(pipe_fds[0]);
    throw std::runtime_error("cannot start " + path);
  }

  ProcessOutcome outcome;
  bool signalled = false;
  std::array<char, 4096> buffer{};
  while (true) {
    const ssize_t got = ::read(pipe_fds[0], buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got <= 0) {
      break;
    }
    outcome.output.append(buffer.data(), static_cast<std::size_t>(got));
    if (stop && !signalled &&
        (outcome.output.starts_with(stop->line + "\n") || outcome.output.contains("\n" + stop->line + "\n"))) {
      ::kill(pid, stop->signal);
      signalled = true;
    }
  }
  ::close(pipe_fds[0]);

  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  outcome.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return outcome;
}

}  // namespace

ProcessOutcome run_program(const std::filesystem::path& program, const std::vector<std::string>& environment,
                           const std::optional<StopAfterLine>& stop,
                           const std::optional<std::filesystem::path>& working_dir) {
  return spawn_and_collect(program, {}, environment, stop, working_dir);
}

ProcessOutcome run_tool(const std::filesystem::path& program, const std::vector<std::string>& arguments) {
  return spawn_and_collect(program, arguments, {"PATH=/usr/bin:/bin", "LC_ALL=C"}, std::nullopt, std::nullopt);
}

}  // namespace talvoro::testing
