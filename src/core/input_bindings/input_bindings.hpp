#pragma once

#include <expected>
#include <vector>

#include "core/input_bindings/binding.hpp"
#include "core/input_bindings/binding_error.hpp"

namespace talvoro::core {

// The user's trigger bindings. The order matters: validation reports the first failure in list order
// and the key cluster takes the first matching chord of a role.
struct InputBindings {
  std::vector<Binding> bindings{};

  // Success, or the first rule the list breaks (pure; see binding_validation.cpp for the rules).
  std::expected<void, BindingError> validate() const;

  bool operator==(const InputBindings&) const = default;
};

}  // namespace talvoro::core
