#pragma once

#include <string>
#include <string_view>

namespace talvoro::testing {

// A parameterised case's label as a test name: every character but letters and digits becomes '_'.
std::string test_name_from_label(std::string_view label);

}  // namespace talvoro::testing
