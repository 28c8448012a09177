#pragma once

// The requests talvoro-ctl takes in words (`key`, `modifier`, `focus`, `read-field`, `pasteboard`,
// `copy`; see `whole_usage`), made into the bridge's JSON requests.

#include <expected>
#include <string>

#include "common/json.hpp"

namespace talvoro::ctl {

// The request of the word form starting at argv[at]; `at` moves past the words it took. A word form
// ends at the next JSON request ('{…}'). The error says what is wrong: the form's usage, or a file of
// a copy that could not be opened or read.
std::expected<common::json::Json, std::string> word_request(int argc, char** argv, int& at);

}  // namespace talvoro::ctl
