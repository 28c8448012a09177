#pragma once

// Runs a program as a user would start it, with exactly the environment given (and the sanitizer
// options of this process, so that a sanitizer build's programs stop at a report as its tests do), and
// collects what it wrote to standard output and standard error. A program that wrote a sanitizer report
// fails the running test, with the report's opening lines in the failure.

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace talvoro::testing {

struct ProcessOutcome {
  int exit_code = -1;  // -1 when it did not exit normally
  int end_signal = 0;  // the signal that ended it, when one did
  std::string output;  // standard output and standard error, interleaved as written
  bool timed_out = false;  // it did not end within the limit it was given, and was killed
};

// For a program that runs until it is told to stop: once it has written the whole line `line`, it is
// sent `signal`.
struct StopAfterLine {
  std::string line;
  int signal;
};

// `environment` holds "NAME=value" entries; nothing else of this process's environment is passed on
// but its sanitizer options, and a voice service is added as `with_local_voice_service` says.
// `environment` with PROXY_URL at a loopback port that refuses connections, unless it names the voice
// service itself (PROXY_URL, PROXY_URL_CN or PROXY_URL_INTL): a program started by a test then looks
// up no built-in host name, and depends on no machine's DNS (nor waits for it).
std::vector<std::string> with_local_voice_service(std::vector<std::string> environment);

// The program runs in `working_dir` when one is given, else in this process's working folder, with
// `arguments` after its name.
ProcessOutcome run_program(const std::filesystem::path& program, const std::vector<std::string>& environment,
                           const std::optional<StopAfterLine>& stop = std::nullopt,
                           const std::optional<std::filesystem::path>& working_dir = std::nullopt,
                           const std::vector<std::string>& arguments = {});

// The user whose access tests take where root's access bypass would hide what an ordinary user meets.
inline constexpr uid_t kOrdinaryUser = 65534;

// What to start to run `program` with `arguments` as `kOrdinaryUser` (its group too, no other groups)
// when this process is root, through util-linux's setpriv; else `program` itself, as this process's own
// user, who is an ordinary one already.
struct Command {
  std::filesystem::path program;
  std::vector<std::string> arguments;
};
Command as_ordinary_user(const std::filesystem::path& program, const std::vector<std::string>& arguments = {});

// `run_program` as `kOrdinaryUser` (its group too, no other groups) when this process is root, through
// util-linux's setpriv; else as this process's own user, who is an ordinary one already.
ProcessOutcome run_program_as_ordinary_user(const std::filesystem::path& program,
                                            const std::vector<std::string>& environment,
                                            const std::optional<StopAfterLine>& stop = std::nullopt,
                                            const std::optional<std::filesystem::path>& working_dir = std::nullopt);

// What fills a pipe for `fill_pipe`: a byte no program's output holds, which `RunningProgram` leaves
// out of what it reads.
inline constexpr char kPipeFiller = '\0';

// Fills what room the pipe whose reading end is `read_end` has left, so that the next write into it
// waits, as for a reader that stalled. It writes through a writing end of its own, opened anew: its
// open file description (and non-blocking mode) is not the one the pipe's writers share.
void fill_pipe(int read_end);

// How a running program's output pipe is at its start: read by the test as it comes, or full and
// unread, so that the program's first write waits, as for a reader that stalled before it started.
enum class OutputAtStart { Read, FullAndUnread };

// How a running program's SIGHUP is at its start: at its default, as a terminal starts a program, or
// ignored, as `nohup` starts one. The default is set whatever this process was started with.
enum class HangUpAtStart { Default, Ignored };

// A program running beside the test, for as long as the test talks to it.
class RunningProgram {
 public:
  // It starts with the standard descriptors in `closed_at_start` (of 0, 1, 2) closed, as a launcher,
  // cron or a service manager may start it; with both 1 and 2 closed, nothing of its output comes.
  RunningProgram(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                 const std::vector<std::string>& environment, OutputAtStart output = OutputAtStart::Read,
                 HangUpAtStart hang_up = HangUpAtStart::Default, const std::vector<int>& closed_at_start = {});
  // Ends it with SIGKILL if the test did not stop it.
  ~RunningProgram();
  RunningProgram(const RunningProgram&) = delete;
  RunningProgram& operator=(const RunningProgram&) = delete;

  // Waits (at most `limit` of real time) until it has written the whole line `line`.
  bool wait_for_line(const std::string& line, std::chrono::milliseconds limit = std::chrono::seconds(20));
  std::string output() const;
  // Its process id, which stays the same across an exec (a restart in place).
  pid_t pid() const { return pid_; }
  // Sends `signal` and goes on at once.
  void send_signal(int signal) const;
  // Sends `signal` and waits for it to end.
  ProcessOutcome stop(int signal);
  // Sends `signal` and waits at most `limit` of real time for it to end; past that it is killed and the
  // outcome says it timed out, so a shutdown that hangs fails the test instead of stalling the run.
  ProcessOutcome stop_within(int signal, std::chrono::milliseconds limit);
  // Waits for it to end by itself.
  ProcessOutcome wait();
  // The same, at most `limit` of real time; past that it is killed and the outcome says it timed out.
  // While its output is read, it has ended once nothing holds the pipe's writing end any more, so that
  // a program it left running (holding its output) counts as not ended; else once its process is gone.
  ProcessOutcome wait_within(std::chrono::milliseconds limit);

  // The output pipe as a reader that stalls leaves it: the test reads no more, and what room the pipe
  // has left is filled, so that the program's next write waits until `read_output_again`.
  void leave_output_unread();
  // Reads the output again from where it stopped; an end waited for reads it again by itself.
  void read_output_again();
  // Closes the pipe's reading end, as a reader that has gone: the program's writes fail from now on,
  // and `output` keeps what was read before.
  void close_output();

 private:
  struct Shared;
  bool exited_by(std::chrono::steady_clock::time_point deadline) const;

  std::shared_ptr<Shared> shared_;
  std::filesystem::path program_;
  bool output_given_ = true;  // the output pipe is its standard output or error, or both
  int pid_ = -1;
  int pidfd_ = -1;  // readable once the process has ended
  std::thread reader_;
};

// What a client of another user meets at a Unix socket: a forked child takes `uid` and `gid`,
// connects, sends `line` with a newline and waits at most `limit` for anything to come back.
enum class SocketVisit { NotConnected, ClosedUnanswered, Answered, NoAnswer, UserNotTaken };
SocketVisit visit_socket_as(uid_t uid, gid_t gid, const std::filesystem::path& socket, std::string_view line,
                            std::chrono::milliseconds limit = std::chrono::seconds(5));
std::ostream& operator<<(std::ostream& out, SocketVisit visit);

// A Unix socket served by another user: a forked child binds `socket`, takes `uid` and `gid`, then
// listens (so the socket's peer credentials are that user's) and answers every line it reads with
// `answer`, until the object goes; without an answer it takes each connection and never reads from it.
// Binding first lets the socket sit in a folder only this user may change, where the other user could
// not create it. Given this process's own ids, it stands for an instance of the user's own that hangs.
class ListenerOfAnotherUser {
 public:
  // A child that could not bind, take the user or listen fails the test.
  ListenerOfAnotherUser(uid_t uid, gid_t gid, const std::filesystem::path& socket,
                        std::optional<std::string_view> answer);
  // Ends the child and removes the socket file.
  ~ListenerOfAnotherUser();
  ListenerOfAnotherUser(const ListenerOfAnotherUser&) = delete;
  ListenerOfAnotherUser& operator=(const ListenerOfAnotherUser&) = delete;

  // How many lines it has read so far; each is counted before it is answered, so a client that got an
  // answer finds its line counted. Never waits.
  std::size_t lines_read();
  // Stops the child (SIGSTOP, as Ctrl-Z would) and fills its socket's queue of connections not yet taken
  // with connections this object keeps, as launches that gave up leave it: a connect then waits. A queue
  // that does not fill fails the test.
  void stop_with_full_queue();

 private:
  std::filesystem::path socket_;
  pid_t pid_ = -1;
  int lines_fd_ = -1;  // one byte from the child for each line it read
  std::size_t lines_read_ = 0;
  std::vector<int> queued_;  // the connections that fill the stopped child's queue
};

// Runs a command-line tool (opusinfo, sox, …) with `arguments`, a plain PATH and the C locale.
ProcessOutcome run_tool(const std::filesystem::path& program, const std::vector<std::string>& arguments);

// How many times `line` appears in what a program wrote.
std::size_t count_lines(std::string_view output, std::string_view line);

}  // namespace talvoro::testing
