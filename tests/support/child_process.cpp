/*
 * Starts programs with their output on a pipe, gathers that output and turns the way they end into
 * a `ProcessOutcome`. A plain run reads the pipe on the calling thread until it ends and then
 * reaps the process. A `RunningProgram` leaves the pipe to a reader thread; the two sides meet in
 * a mutex-guarded `Shared`, through which the test waits for lines, pauses the reading or closes
 * the pipe. Forked children act as another user's client or listener on a Unix socket and report
 * back by exit code or through a pipe.
 */
#include "support/child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <iterator>
#include <mutex>
#include <stdexcept>

#include <gtest/gtest.h>

#include "support/sanitizer_report.hpp"
#include "support/test_server.hpp"

extern char** environ;

namespace talvoro::testing {

namespace {

// The caller takes over both: it has to reap the process and close the reading end.
struct Spawned {
  pid_t pid;
  int output_fd;
};

// The output pipe goes to standard output and standard error, unless `closed` names them: those (and
// standard input, when named) the child closes before its exec.
Spawned spawn_with_output_pipe(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                               const std::vector<std::string>& environment,
                               const std::optional<std::filesystem::path>& working_dir,
                               OutputAtStart output = OutputAtStart::Read,
                               HangUpAtStart hang_up = HangUpAtStart::Default, const std::vector<int>& closed = {}) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) {
    throw std::runtime_error("pipe failed");
  }
  // Filled before the start, so that the program's very first write already finds no room.
  if (output == OutputAtStart::FullAndUnread) {
    fill_pipe(pipe_fds[0]);
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    if (std::ranges::find(closed, fd) != closed.end()) {
      posix_spawn_file_actions_addclose(&actions, fd);
    } else if (fd != STDIN_FILENO) {
      posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], fd);
    }
  }
  // The child drops both original ends. A reading end left in it would keep its writes from
  // failing after the test closes the pipe. With standard output and error both in `closed`, the
  // program holds no writing end and the reader sees the pipe end at once.
  posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
  posix_spawn_file_actions_addclose(&actions, pipe_fds[1]);
  if (working_dir) {
    posix_spawn_file_actions_addchdir_np(&actions, working_dir->c_str());
  }

  // A spawned program would keep what this process ignores: SIGHUP is set to its default, so that a test
  // run under `nohup` starts its programs as a terminal would. A start with SIGHUP ignored goes through
  // `nohup`, which ignores it and then runs the program in its own process.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t hang_up_default;
  sigemptyset(&hang_up_default);
  sigaddset(&hang_up_default, SIGHUP);
  posix_spawnattr_setsigdefault(&attributes, &hang_up_default);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
  std::string path = hang_up == HangUpAtStart::Ignored ? std::string("/usr/bin/nohup") : program.string();
  std::vector<std::string> argument_copy = arguments;
  // The program becomes the first argument: `/x/app` with `-v` runs as `/usr/bin/nohup /x/app -v`.
  if (hang_up == HangUpAtStart::Ignored) {
    argument_copy.insert(argument_copy.begin(), program.string());
  }
  // These pointers lead into `path` and `argument_copy`, which must stay alive and unchanged until
  // the spawn call returns.
  std::vector<char*> argv{path.data()};
  for (auto& argument : argument_copy) {
    argv.push_back(argument.data());
  }
  argv.push_back(nullptr);
  std::vector<std::string> env_copy = with_sanitizer_options(with_local_voice_service(environment), environ);
  std::vector<char*> envp;
  for (auto& entry : env_copy) {
    envp.push_back(entry.data());
  }
  envp.push_back(nullptr);

  pid_t pid = 0;
  // Returns an error number instead of setting `errno`, so anything but zero means that no process
  // was started.
  const int spawned = ::posix_spawn(&pid, path.c_str(), &actions, &attributes, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // The writing end kept by this process is closed next, on success and failure alike: while it is
  // open, a reader never sees the pipe end.
  posix_spawnattr_destroy(&attributes);
  ::close(pipe_fds[1]);
  if (spawned != 0) {
    ::close(pipe_fds[0]);
    throw std::runtime_error("cannot start " + path);
  }
  return Spawned{pid, pipe_fds[0]};
}

// Reaps the process, so a pid may come here only once. An exit with 3 gives `exit_code` 3 and
// `end_signal` 0; an end by SIGKILL gives -1 and 9.
void wait_for_exit(pid_t pid, ProcessOutcome& outcome) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  outcome.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  outcome.end_signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
}

// Whatever the test expects of the program's end, a fault a sanitizer found in it fails the test.
void expect_no_sanitizer_report(const std::filesystem::path& program, const ProcessOutcome& outcome) {
  if (const auto report = sanitizer_report(outcome.output)) {
    ADD_FAILURE() << program.filename().string() << " wrote a sanitizer report:\n" << *report;
  }
}

// The visit itself, in the forked child: only async-signal-safe calls from here on, since the test's
// other threads (and whatever locks they held) did not come along.
[[noreturn]] void visit_in_child(uid_t uid, gid_t gid, const sockaddr_un& address, const std::string& line,
                                 int limit_ms) {
  // The group changes first: after `setuid` has given up root, `setgid` would be refused.
  if (::setgid(gid) != 0 || ::setuid(uid) != 0) {
    ::_exit(static_cast<int>(SocketVisit::UserNotTaken));
  }
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    ::_exit(static_cast<int>(SocketVisit::NotConnected));
  }
  (void)!::send(fd, line.data(), line.size(), MSG_NOSIGNAL);
  pollfd readable{fd, POLLIN, 0};
  // Reaching the limit (0) and a failed poll (-1) both count as no answer.
  if (::poll(&readable, 1, limit_ms) <= 0) {
    ::_exit(static_cast<int>(SocketVisit::NoAnswer));
  }
  // A peer that hangs up also makes the socket readable, so one byte is received to tell the cases
  // apart: a count of 1 is an answer, 0 a close. `_exit` ends the child without running the exit
  // handlers inherited from the test process.
  char byte = 0;
  ::_exit(static_cast<int>(::recv(fd, &byte, 1, 0) > 0 ? SocketVisit::Answered : SocketVisit::ClosedUnanswered));
}

// The listener, in the forked child: async-signal-safe calls only, as for the visit. Reports on `ready`
// one byte, 0 once it listens, else the step that failed; then one byte for each line it reads, before
// its answer. Without an answer it keeps every connection it takes and reads none.
[[noreturn]] void listen_in_child(uid_t uid, gid_t gid, const sockaddr_un& address,
                                  const std::optional<std::string>& answer, int ready) {
  const auto report = [ready](char step) { (void)!::write(ready, &step, 1); };
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  // Binding happens before the user changes, so the socket's directory need only be writable for
  // the starting user.
  if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    report(1);
    ::_exit(1);
  }
  if (::setgid(gid) != 0 || ::setuid(uid) != 0) {
    report(2);
    ::_exit(1);
  }
  // Listening comes after the user change because Linux records the listener's credentials at this
  // call: a client that asks for its peer's user gets `uid`.
  if (::listen(fd, 8) != 0) {
    report(3);
    ::_exit(1);
  }
  report(0);
  while (true) {
    const int client = ::accept(fd, nullptr, nullptr);
    // The descriptor is left open, so the peer goes on waiting instead of seeing a close.
    if (client < 0 || !answer) {
      continue;
    }
    char byte = 0;
    while (::recv(client, &byte, 1, 0) == 1) {
      if (byte == '\n') {
        // Reported before the answer is sent, so a client that has its answer can rely on the line
        // being counted already.
        report(1);
        (void)!::send(client, answer->data(), answer->size(), MSG_NOSIGNAL);
      }
    }
    ::close(client);
  }
}

// The line has to start the output or follow a newline, and its own newline must have arrived:
// `ready` is not found in `already\n`, nor in a half-read `ready`.
bool has_whole_line(const std::string& output, const std::string& line) {
  return output.starts_with(line + "\n") || output.contains("\n" + line + "\n");
}

}  // namespace

// An entry for any of the three variables, even one with an empty value, leaves the list as it is;
// otherwise a single `PROXY_URL` is appended.
std::vector<std::string> with_local_voice_service(std::vector<std::string> environment) {
  // Bound for as long as this process runs, so that no other test takes the port meanwhile.
  static const RefusedPort refused;
  const bool named = std::ranges::any_of(environment, [](const std::string& entry) {
    return entry.starts_with("PROXY_URL=") || entry.starts_with("PROXY_URL_CN=") ||
           entry.starts_with("PROXY_URL_INTL=");
  });
  if (!named) {
    environment.push_back("PROXY_URL=" + refused.base_url());
  }
  return environment;
}

void fill_pipe(int read_end) {
  // Opening the pipe anew through `/proc` needs only its reading end and gives a separate open
  // file description, so `O_NONBLOCK` here does not make the program's own writes non-blocking.
  const std::string path = "/proc/self/fd/" + std::to_string(read_end);
  const int writer = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (writer < 0) {
    throw std::runtime_error("cannot open a writing end of the output pipe");
  }
  // A large write fills the pipe's pages as far as it goes; single bytes then top up the last one,
  // until not a byte fits.
  const std::string chunk(64 * 1024, kPipeFiller);
  for (std::size_t size = chunk.size();;) {
    const ssize_t written = ::write(writer, chunk.data(), size);
    if (written < 0 && errno == EINTR) {
      continue;
    }
    // At the large size EAGAIN only means that the chunk no longer fits, so the loop drops to
    // single bytes. At size 1 it means the pipe is full and falls through to the break, as other
    // errors do.
    if (written < 0 && errno == EAGAIN && size > 1) {
      size = 1;
      continue;
    }
    if (written < 0) {
      break;
    }
  }
  ::close(writer);
}

// Reads until the pipe ends and only then reaps: waiting first could block for good on a program
// stuck writing into a full pipe. The pipe ends when its last writer closes it, so a descendant
// that keeps the output open prolongs the run.
ProcessOutcome run_program(const std::filesystem::path& program, const std::vector<std::string>& environment,
                           const std::optional<StopAfterLine>& stop,
                           const std::optional<std::filesystem::path>& working_dir,
                           const std::vector<std::string>& arguments) {
  const auto [pid, output_fd] = spawn_with_output_pipe(program, arguments, environment, working_dir);
  ProcessOutcome outcome;
  bool signalled = false;
  std::array<char, 4096> buffer{};
  while (true) {
    const ssize_t got = ::read(output_fd, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got <= 0) {
      break;
    }
    outcome.output.append(buffer.data(), static_cast<std::size_t>(got));
    // The search covers everything gathered so far, so a line split between two reads is still
    // found. `signalled` keeps later reads, which find the same line again, from sending the
    // signal twice.
    if (stop && !signalled && has_whole_line(outcome.output, stop->line)) {
      ::kill(pid, stop->signal);
      signalled = true;
    }
  }
  ::close(output_fd);
  wait_for_exit(pid, outcome);
  expect_no_sanitizer_report(program, outcome);
  return outcome;
}

// Without root the command stays as given, since the test already runs as an ordinary user. With
// root it goes through `setpriv`, where `--` keeps the program's own options from being taken as
// options of `setpriv`.
Command as_ordinary_user(const std::filesystem::path& program, const std::vector<std::string>& arguments) {
  if (::geteuid() != 0) {
    return Command{program, arguments};
  }
  const std::string id = std::to_string(kOrdinaryUser);
  Command command{"/usr/bin/setpriv", {"--reuid=" + id, "--regid=" + id, "--clear-groups", "--", program.string()}};
  command.arguments.insert(command.arguments.end(), arguments.begin(), arguments.end());
  return command;
}

ProcessOutcome run_program_as_ordinary_user(const std::filesystem::path& program,
                                            const std::vector<std::string>& environment,
                                            const std::optional<StopAfterLine>& stop,
                                            const std::optional<std::filesystem::path>& working_dir) {
  // `setpriv` replaces itself with the program, so the pid, and with it the stop signal and the
  // exit status, are the program's own.
  const Command command = as_ordinary_user(program);
  return run_program(command.program, environment, stop, working_dir, command.arguments);
}

SocketVisit visit_socket_as(uid_t uid, gid_t gid, const std::filesystem::path& socket, std::string_view line,
                            std::chrono::milliseconds limit) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // One byte less than the field is copied into a zeroed address, so the path stays terminated.
  std::strncpy(address.sun_path, socket.c_str(), sizeof(address.sun_path) - 1);
  // Built before the fork, because the child must not allocate memory.
  const std::string whole = std::string(line) + "\n";
  const pid_t child = ::fork();
  if (child < 0) {
    throw std::runtime_error("fork failed");
  }
  if (child == 0) {
    visit_in_child(uid, gid, address, whole, static_cast<int>(limit.count()));
  }
  ProcessOutcome visit;
  wait_for_exit(child, visit);
  // The child's exit code is the result. A child ended by a signal leaves -1, which names no visit
  // and is printed as "ended abnormally".
  return static_cast<SocketVisit>(visit.exit_code);
}

std::ostream& operator<<(std::ostream& out, SocketVisit visit) {
  // Indexed by the enumerator's value, so the names must keep the order of `SocketVisit`.
  static constexpr std::array<std::string_view, 5> kNames{"not connected", "closed unanswered", "answered",
                                                          "no answer", "user not taken"};
  const auto index = static_cast<std::size_t>(visit);
  return out << (index < kNames.size() ? kNames[index] : std::string_view("ended abnormally"));
}

ListenerOfAnotherUser::ListenerOfAnotherUser(uid_t uid, gid_t gid, const std::filesystem::path& socket,
                                             std::optional<std::string_view> answer)
    : socket_(socket) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socket.c_str(), sizeof(address.sun_path) - 1);
  std::optional<std::string> whole;
  if (answer) {
    whole = std::string(*answer) + "\n";
  }
  int ready[2];
  // Close-on-exec: its reading end stays open for the count, and no program started meanwhile needs it.
  if (::pipe2(ready, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  pid_ = ::fork();
  if (pid_ < 0) {
    throw std::runtime_error("fork failed");
  }
  if (pid_ == 0) {
    ::close(ready[0]);
    listen_in_child(uid, gid, address, whole, ready[1]);
  }
  ::close(ready[1]);
  // The parent's writing end is closed by now, so a child that dies early ends the wait with a
  // hang-up instead of using up the five seconds. `step` stays -1 if no byte came; otherwise 1
  // names the bind, 2 the user change and 3 the listen.
  char step = -1;
  pollfd readable{ready[0], POLLIN, 0};
  if (::poll(&readable, 1, 5000) != 1 || ::read(ready[0], &step, 1) != 1 || step != 0) {
    ADD_FAILURE() << "the listener of uid " << uid << " did not start (step " << static_cast<int>(step) << ")";
  }
  lines_fd_ = ready[0];
}

ListenerOfAnotherUser::~ListenerOfAnotherUser() {
  ::kill(pid_, SIGKILL);
  // SIGKILL ends even a child held by SIGSTOP, so this wait also returns after
  // `stop_with_full_queue`.
  ProcessOutcome ended;
  wait_for_exit(pid_, ended);
  ::close(lines_fd_);
  for (const int queued : queued_) {
    ::close(queued);
  }
  std::error_code ignored;
  // The overload with an error code does not throw when the file cannot be removed, as a
  // destructor requires.
  std::filesystem::remove(socket_, ignored);
}

// Takes the bytes waiting in the pipe without blocking and adds them to a running total. The
// constructor has consumed the start byte, so each one left stands for a line.
std::size_t ListenerOfAnotherUser::lines_read() {
  pollfd readable{lines_fd_, POLLIN, 0};
  char byte = 0;
  while (::poll(&readable, 1, 0) == 1 && ::read(lines_fd_, &byte, 1) == 1) {
    ++lines_read_;
  }
  return lines_read_;
}

void ListenerOfAnotherUser::stop_with_full_queue() {
  // Once it is seen stopped, it takes no connection more, and the queue stays as full as it is made.
  int status = 0;
  // -1 enters the loop below after a successful signal; 0 skips it after a failed one, and the
  // check that follows then reports the failure.
  pid_t seen = ::kill(pid_, SIGSTOP) == 0 ? -1 : 0;
  while (seen != 0 && (seen = ::waitpid(pid_, &status, WUNTRACED)) < 0 && errno == EINTR) {
  }
  // `WUNTRACED` makes the wait return on a stop as well as on an end, so the status must show
  // which of them it was.
  if (seen != pid_ || !WIFSTOPPED(status)) {
    ADD_FAILURE() << "the listener on " << socket_.string() << " did not stop";
    return;
  }
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socket_.c_str(), sizeof(address.sun_path) - 1);
  // A connect that would wait fails at once here: the queue is full. It holds a few connections past
  // the listen backlog, far fewer than this.
  for (int tries = 0; tries < 1000; ++tries) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
      break;
    }
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
      // Saved at once, since `close` may overwrite `errno`.
      const int error = errno;
      ::close(fd);
      if (error == EAGAIN) {
        return;
      }
      ADD_FAILURE() << "connect " << socket_.string() << ": " << std::strerror(error);
      return;
    }
    // The descriptors belong to this object until its destructor closes them.
    queued_.push_back(fd);
  }
  ADD_FAILURE() << "the queue of " << socket_.string() << " did not fill";
}

// The fixed environment keeps the tool's output independent of the locale and `PATH` of the test
// run.
ProcessOutcome run_tool(const std::filesystem::path& program, const std::vector<std::string>& arguments) {
  return run_program(program, {"PATH=/usr/bin:/bin", "LC_ALL=C"}, std::nullopt, std::nullopt, arguments);
}

// State common to the test's thread and the reader thread, each of which holds a shared pointer to
// it. The mutex guards the output, `closed`, `asked` and `doing`; changes made by the reader are
// announced on `changed`.
struct RunningProgram::Shared {
  // What the reader is asked to do with the output pipe, and what it last did.
  enum class Reading { On, Paused, Closed };

  std::mutex mutex;
  std::condition_variable changed;
  std::string output;  // without the filler
  bool closed = false;  // the reader is done: the pipe ended, or the test closed it
  // The test writes `asked` and the reader copies it to `doing`, so the test can tell a request
  // made from a request taken up.
  Reading asked = Reading::On;
  Reading doing = Reading::On;
  // The reader sleeps in `poll`, which a condition variable cannot interrupt; a pipe can.
  int wake[2] = {-1, -1};  // a byte on it: `asked` changed
  // The reader closes it under the mutex while setting `closed`, so whoever holds the mutex and
  // finds `closed` false may use it.
  int output_fd = -1;

  ~Shared() {
    ::close(wake[0]);
    ::close(wake[1]);
  }

  // The request is stored before the byte is written, so the reader woken by that byte finds it.
  void ask(Reading reading) {
    {
      std::lock_guard lock(mutex);
      asked = reading;
    }
    const char byte = 0;
    (void)!::write(wake[1], &byte, 1);
  }

  // Until the reader does what it was asked, or is done.
  void wait_until_doing(Reading reading) {
    std::unique_lock lock(mutex);
    // A reader that is done takes up no request any more, so `closed` must end the wait too.
    changed.wait(lock, [&] { return doing == reading || closed; });
  }

  // The reader thread: reads while asked to, until the pipe ends or the test closes it.
  void read_until_done() {
    std::array<char, 4096> buffer{};
    while (true) {
      Reading now = Reading::On;
      {
        std::lock_guard lock(mutex);
        // Taking up the request and announcing it happen under one lock, before any further read
        // of the output pipe.
        now = doing = asked;
        if (now == Reading::Closed) {
          ::close(output_fd);
          closed = true;
        }
        changed.notify_all();
      }
      if (now == Reading::Closed) {
        return;
      }
      // While paused, the output pipe is polled for no event, so waiting data does not wake the
      // reader. A hang-up is reported regardless, so the end of the last writer still lets it
      // drain the pipe and finish.
      std::array<pollfd, 2> ready{pollfd{wake[0], POLLIN, 0},
                                  pollfd{output_fd, static_cast<short>(now == Reading::On ? POLLIN : 0), 0}};
      if (::poll(ready.data(), ready.size(), -1) < 0) {
        continue;
      }
      // A wake-up goes before output: the loop starts again and looks at `asked` before it reads
      // more of the program's bytes.
      if (ready[0].revents != 0) {
        char byte = 0;
        (void)!::read(wake[0], &byte, 1);
        continue;
      }
      if (ready[1].revents == 0) {
        continue;
      }
      const ssize_t got = ::read(output_fd, buffer.data(), buffer.size());
      if (got < 0 && errno == EINTR) {
        continue;
      }
      std::lock_guard lock(mutex);
      if (got <= 0) {
        ::close(output_fd);
        closed = true;
        changed.notify_all();
        return;
      }
      // The filler put in by `fill_pipe` is dropped, so line searches and the final output see
      // only the other bytes.
      std::ranges::copy_if(buffer.begin(), buffer.begin() + got, std::back_inserter(output),
                           [](char byte) { return byte != kPipeFiller; });
      changed.notify_all();
    }
  }
};

// `output_given_` is false only if both output descriptors are closed at the start: {1} leaves it
// true, {1, 2} makes it false. In the latter case the end of the pipe says nothing about the end
// of the program.
RunningProgram::RunningProgram(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                               const std::vector<std::string>& environment, OutputAtStart output,
                               HangUpAtStart hang_up, const std::vector<int>& closed_at_start)
    : shared_(std::make_shared<Shared>()),
      program_(program),
      output_given_(std::ranges::find(closed_at_start, STDOUT_FILENO) == closed_at_start.end() ||
                    std::ranges::find(closed_at_start, STDERR_FILENO) == closed_at_start.end()) {
  if (::pipe2(shared_->wake, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  const auto [pid, output_fd] =
      spawn_with_output_pipe(program, arguments, environment, std::nullopt, output, hang_up, closed_at_start);
  pid_ = pid;
  // This descriptor becomes readable when the process ends, which gives a wait with a limit that
  // does not reap it.
  pidfd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  shared_->output_fd = output_fd;
  // Set before the thread exists, so no lock is needed and the reader's first round is already
  // paused; otherwise it would drain the filler.
  if (output == OutputAtStart::FullAndUnread) {
    shared_->asked = shared_->doing = Shared::Reading::Paused;
  }
  reader_ = std::thread([shared = shared_] { shared->read_until_done(); });
}

RunningProgram::~RunningProgram() {
  // After an earlier `wait` the pid is -1 and the reader has been joined, so nothing is left to
  // do.
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    wait();
  }
}

bool RunningProgram::wait_for_line(const std::string& line, std::chrono::milliseconds limit) {
  std::unique_lock lock(shared_->mutex);
  // The end of the pipe stops the wait early, hence the second search: a program that prints the
  // line and exits gives true, one that exits without it gives false before the limit.
  return shared_->changed.wait_for(lock, limit, [&] { return has_whole_line(shared_->output, line) || shared_->closed; }) &&
         has_whole_line(shared_->output, line);
}

std::string RunningProgram::output() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->output;
}

void RunningProgram::send_signal(int signal) const {
  // A reaped program has pid -1, and `kill` with -1 would signal every process this one may
  // signal.
  if (pid_ > 0) {
    ::kill(pid_, signal);
  }
}

ProcessOutcome RunningProgram::stop(int signal) {
  send_signal(signal);
  return wait();
}

ProcessOutcome RunningProgram::stop_within(int signal, std::chrono::milliseconds limit) {
  send_signal(signal);
  return wait_within(limit);
}

bool RunningProgram::exited_by(std::chrono::steady_clock::time_point deadline) const {
  pollfd ended{pidfd_, POLLIN, 0};
  while (true) {
    // Rounded up so that 0.4 ms left polls for 1 ms rather than spinning at 0; a deadline already
    // past gives 0 and one last look. An interrupted poll comes back here with the time that
    // remains.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    const int ready = ::poll(&ended, 1, static_cast<int>(std::max(left.count(), std::chrono::milliseconds::rep{0})));
    if (ready >= 0 || errno != EINTR) {
      return ready > 0;
    }
  }
}

ProcessOutcome RunningProgram::wait_within(std::chrono::milliseconds limit) {
  if (pid_ <= 0) {
    return wait();
  }
  const auto deadline = std::chrono::steady_clock::now() + limit;
  bool ended = false;
  {
    std::unique_lock lock(shared_->mutex);
    // The pipe is a usable sign only while it is being read and the program was given it; in the
    // other cases the process itself is watched.
    if (shared_->asked == Shared::Reading::On && output_given_) {
      // The output pipe closes when the program ends.
      ended = shared_->changed.wait_until(lock, deadline, [&] { return shared_->closed; });
    } else {
      // Released because `exited_by` may block until the deadline, and the reader needs the mutex
      // meanwhile.
      lock.unlock();
      ended = exited_by(deadline);
    }
  }
  // Without the kill, the `wait` below could outlast the limit.
  if (!ended) {
    ::kill(pid_, SIGKILL);
  }
  ProcessOutcome outcome = wait();
  outcome.timed_out = !ended;
  return outcome;
}

// May be called again: a later call returns the same output, but no exit status and no second
// sanitizer check.
ProcessOutcome RunningProgram::wait() {
  ProcessOutcome outcome;
  const bool running = pid_ > 0;
  if (running) {
    wait_for_exit(pid_, outcome);
    // Cleared because the system may give a reaped pid to another process, which a later signal
    // would hit.
    pid_ = -1;
    ::close(pidfd_);
    pidfd_ = -1;
  }
  if (reader_.joinable()) {
    // A paused reader is set going again, so that it drains the pipe to its end and the join can
    // return; the output is copied only after that, when it is complete.
    read_output_again();
    reader_.join();
  }
  outcome.output = output();
  if (running) {
    expect_no_sanitizer_report(program_, outcome);
  }
  return outcome;
}

void RunningProgram::leave_output_unread() {
  shared_->ask(Shared::Reading::Paused);
  // Filling may begin only when the reader has confirmed the pause; otherwise it could take filler
  // out and make room again.
  shared_->wait_until_doing(Shared::Reading::Paused);
  // Held while filling, so the reader cannot close the descriptor in between.
  std::lock_guard lock(shared_->mutex);
  if (!shared_->closed) {
    fill_pipe(shared_->output_fd);
  }
}

void RunningProgram::read_output_again() {
  std::unique_lock lock(shared_->mutex);
  // Only a pause is lifted; a request to close stands.
  if (shared_->asked == Shared::Reading::Paused) {
    // `ask` locks the same mutex, which is not recursive.
    lock.unlock();
    shared_->ask(Shared::Reading::On);
  }
}

void RunningProgram::close_output() {
  shared_->ask(Shared::Reading::Closed);
  // On return the reading end is closed, so a later write by the program meets a broken pipe.
  shared_->wait_until_doing(Shared::Reading::Closed);
}

std::size_t count_lines(std::string_view output, std::string_view line) {
  std::size_t count = 0;
  // Counts each place where the text occurs, inside longer lines too: `ready` is found twice in
  // `ready\nalready\n`. Searching on from `at + 1` also counts overlapping matches.
  for (std::size_t at = output.find(line); at != std::string_view::npos; at = output.find(line, at + 1)) {
    ++count;
  }
  return count;
}

}  // namespace talvoro::testing
