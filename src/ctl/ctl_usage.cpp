/*
 * Builds the help and usage texts of the command-line client. Sizes and waiting times are not
 * written into the texts but asked of the bridge's own functions and limits on each call, so the
 * help follows when those change. The full help, the short usage and the copy usage share the same
 * small helpers, which keeps their figures in agreement. Nothing is printed here; each function
 * returns a string.
 */
#include "ctl/ctl_usage.hpp"

#include <chrono>
#include <cstddef>
#include <limits>
#include <string>

#include "framework/bridge/bridge_client.hpp"
#include "framework/bridge/bridge_server.hpp"

namespace talvoro::ctl {
namespace {

// The bridge's limit for one request line, which a request given here must keep to.
std::string line_limit_text() { return framework::bridge_size_text(framework::BridgeLimits{}.line_bytes); }

// The cast drops any fraction of a second: 1500 ms reads "1 s", and less than a second reads "0
// s".
std::string seconds_text(std::chrono::milliseconds wait) {
  return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(wait).count()) + " s";
}

// How long a request waits, as the client's `answer_wait` has it.
std::string answer_wait_text() {
  // The wait is described by sampling `answer_wait` at three lengths: zero for the base, one MiB
  // for the growth and the largest possible size for the upper bound.
  constexpr std::size_t kMebibyte = std::size_t{1} << 20;
  const auto shortest = framework::answer_wait(0);
  return "It waits " + seconds_text(shortest) + " for each answer, and " +
         seconds_text(framework::answer_wait(kMebibyte) - shortest) + " more for each MiB of its request line (at most " +
         seconds_text(framework::answer_wait(std::numeric_limits<std::size_t>::max())) + "),\n"
         "from before the request's write, the first request's connect counting within it: a program that\n"
         "is stopped or never answers ends it there with \"connect <socket>: timed out\", \"write: timed\n"
         "out\" or \"timed out\", and status 1.\n";
}

}  // namespace

// Files copied go in Base64, at least four bytes for every three, beside the request's few other
// bytes: the Base64 of this many bytes in all leaves no room in the bridge's line for the rest of the
// request, so the bridge takes only less.
std::size_t copy_file_limit() { return framework::BridgeLimits{}.line_bytes / 4 * 3; }

// The limit divides before it multiplies, so it rounds down to whole Base64 groups: a line of 1002
// bytes would give 250 * 3 = 750, whose Base64 takes 1000. As the bound itself is already too
// much, texts using this must say "less than", not "at most".
std::string copy_file_limit_text() { return framework::bridge_size_text(copy_file_limit()); }

// The text is one expression of adjacent literals joined to computed strings. Literals that follow
// each other merge by themselves, but a `+` needs a `std::string` on one side, so keep that in
// mind when moving a computed part. The column layout is made of spaces inside the literals, and
// continuation lines must be aligned by hand.
std::string whole_usage() {
  return "usage: talvoro-ctl <socket> [--watch] '<request>'...\n"
         "       talvoro-ctl --help\n"
         "\n"
         "Speaks to a running `talvoro --bridge <socket>`: sends each request and prints each answer as one\n"
         "JSON line. Exits 1 at the first error of the bridge, of an answer or of a notification; 2 at\n"
         "a wrong call or a request it cannot make (a file a copy cannot read), before that request goes\n"
         "out. With --watch it then prints every notification until the bridge closes (for example after\n"
         "'{\"op\":\"observe\"}'); of those that come while it waits for an answer it keeps " +
         framework::bridge_size_text(framework::kept_message_bytes()) + ", and says on\n"
         "standard error how many it dropped past that.\n"
         "\n" +
         answer_wait_text() +
         "\n"
         "A request is a JSON object with \"op\", such as '{\"op\":\"windows\"}' or\n"
         "'{\"op\":\"attach\",\"window\":\"main\"}', or one of these word forms, acting as the user at the\n"
         "desktop model:\n"
         "  key down|up <key_code>             a key of the user's keyboard\n"
         "  modifier <key_code> <flags>        a modifier change (right Option pressed: modifier 61 64,\n"
         "                                     released: modifier 61 0)\n"
         "  focus <bundle_id> <name> [<text>]  that application in front, its text field holding <text>\n"
         "  read-field <bundle_id>             the application's text field\n"
         "  pasteboard [<text>]                the pasteboard's text and items (after putting <text> on it)\n"
         "  copy <type>=<file>... [+ <type>=<file>...]...\n"
         "                                     items put on the pasteboard in place of what it held, each\n"
         "                                     holding each file's bytes as that type (a \"+\" starts the\n"
         "                                     next item), for example copy public.png=icon.png +\n"
         "                                     public.rtf=a.rtf public.utf8-plain-text=a.txt; then as\n"
         "                                     pasteboard\n"
         "\n"
         "A request line is at most " + line_limit_text() + ". The files of a copy go in Base64 in one request line:\n"
         "less than " + copy_file_limit_text() + " in all.\n";
}

// Ends with a newline like the full help, so it can be written out as it is.
std::string short_usage() {
  return "usage: talvoro-ctl <socket> [--watch] '<request>'... (a request line is at most " + line_limit_text() +
         "; talvoro-ctl --help lists the requests)\n";
}

// Has no newline at its end, unlike the other two usage texts, so whoever prints it must end the
// line. It names both limits because they differ: the request line is bounded after encoding, the
// files before it.
std::string copy_usage() {
  return "usage: copy <type>=<file>... [+ <type>=<file>...]... (the files go in Base64 in one request line of "
         "at most " + line_limit_text() + ": less than " + copy_file_limit_text() + " in all)";
}

}  // namespace talvoro::ctl
