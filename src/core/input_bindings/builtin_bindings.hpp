#pragma once

#include "core/input_bindings/input_bindings.hpp"

namespace talvoro::core {

// The bindings this platform uses when none are stored, or the stored ones cannot be read or do not
// validate: speak right_alt, ask right_alt + right_cmd, translate right_alt + right_shift,
// undo right_ctrl + arrow_left.
InputBindings default_input_bindings();

// The right-hand and left-hand keyboard schemes of the Windows build. They are kept in the preferences
// so that the record is the same everywhere, but drive nothing here and are never validated (the
// left-hand set would not pass: left_alt is no trigger key on this platform).
InputBindings windows_right_scheme_bindings();
InputBindings windows_left_scheme_bindings();

}  // namespace talvoro::core
