#pragma once

// The application/x-www-form-urlencoded serializer of the WHATWG URL standard, for query strings that a
// service reads as form data: letters, digits and "*-._" stay, a space becomes "+", every other byte of
// the UTF-8 text becomes "%XX" (upper-case hex). Invalid UTF-8 is first repaired to U+FFFD.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace talvoro::common {

using FormPairs = std::vector<std::pair<std::string, std::string>>;

std::string form_urlencode_component(std::string_view text);

// "name=value&name=value" in the order given.
std::string form_urlencode(const FormPairs& pairs);

}  // namespace talvoro::common
