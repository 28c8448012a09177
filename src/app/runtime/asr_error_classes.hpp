#pragma once

// How the runtime judges a failed recognition: which code its error text carries, and which codes end
// the task without telling the user (nothing was said, or the capture never delivered).

#include <string>
#include <string_view>

namespace talvoro::app {

// The bracketed "[ERR_…]" code of the text (at least 8 characters between the brackets), else a code
// from the words of the text: time-outs, unreachable service, refused sign-in, then "ERR_ASR_008".
std::string classify_asr_error(std::string_view error);

// True exactly for the no-speech and lost-capture codes (whole text, case-sensitive).
bool is_silent_no_speech_code(std::string_view code);

}  // namespace talvoro::app
