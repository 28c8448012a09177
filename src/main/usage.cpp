/*
 * Supplies the two texts the command line can ask for, both ending with a line break, so that they
 * can be printed as they are.
 */
#include "main/usage.hpp"

#include <fmt/format.h>

#include "app/context/app_identity.hpp"

namespace talvoro::main {

// A raw string: each space and line break between the delimiters is printed, so the columns are
// aligned by hand and the source's indentation must stay out of it. The flags are listed here
// separately from `parse_command_line`, so a change there needs one here too.
std::string usage_text() {
  return R"(usage: talvoro [--bridge <socket>] [--launched-at-login] [talvoro://<link>...]
       talvoro --help | --version

Runs the voice-input back end until SIGINT, SIGTERM or SIGHUP (SIGHUP not when
started with it ignored, as by nohup); a second launch hands its links to the
running one.

  --bridge <socket>   open the local bridge on this Unix socket (see talvoro-ctl)
  --launched-at-login started at login by the autostart entry: the main window stays hidden
  -h, --help          print this text
  -V, --version       print the version

Environment:
  PROXY_URL, PROXY_URL_CN, PROXY_URL_INTL      voice-service addresses
  VOICE_PROXY_TOKEN[_CN|_INTL], AGENT_PROXY_TOKEN
                                               request tokens when the build has none
  TALVORO_REPLAY_INPUT=<wav>|generated:speech  a replayed input in place of the microphone
  TALVORO_MIC_PREWARM=0                        no parked input unit
  MOCK_ASR=1, MOCK_ASR_TEXT=<text>             local stand-in recognition
  ASR_STREAMING=0                              one HTTP upload instead of streaming
  VEKO_KB_TRIGGER=0                            no key tap
  VEKO_ALLOW_MULTI_INSTANCE=1                  every launch runs on its own
  SPDLOG_LEVEL=<level>                         library diagnostics (errors only when unset)
)";
}

// The number comes from the application's identity, so it is not repeated here.
std::string version_text() {
  return fmt::format("talvoro {}\n", app::context::kVersion);
}

}  // namespace talvoro::main
