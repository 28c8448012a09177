#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "common/guarded.hpp"
#include "core/domain_models/routing.hpp"

namespace talvoro::core {

// A recognition hot word with its weight.
struct Hotword {
  std::string term{};
  std::uint8_t weight = 0;

  bool operator==(const Hotword&) const = default;
};

// A stretch of the recognised text that may be a wrong form of a term; the rewrite service decides.
struct AliasCandidate {
  std::string alias{};  // exactly as written in the text
  std::string term{};

  bool operator==(const AliasCandidate&) const = default;
};

struct AliasApplication {
  std::string text{};  // with the safe replacements made
  std::vector<AliasCandidate> candidates{};
  std::size_t replacements = 0;

  bool operator==(const AliasApplication&) const = default;
};

// The runtime dictionary: the dictionary files' entries and the user's enabled entries, immutable once
// built. A changed dictionary is a new value swapped into the `SharedDictionary`.
class DictionaryService {
 public:
  virtual ~DictionaryService() = default;

  // The hot-word entries within the domain's scope, in dictionary order.
  virtual std::vector<Hotword> hotwords_for_domain(Domain domain) const = 0;

  // Nothing when there is nothing to apply.
  virtual std::optional<AliasApplication> apply_aliases_for_domain_guarded(Domain domain,
                                                                           std::string_view text) const = 0;
};

// The one runtime dictionary shared by the runtime (readers, holding the read lock for the length of
// their call) and the user dictionary service (which swaps in a rebuilt one under the write lock, and
// fails with "dictionary service lock failed: {}" when the lock is poisoned).
using SharedDictionary = common::Guarded<std::unique_ptr<const DictionaryService>, std::shared_mutex>;

}  // namespace talvoro::core
