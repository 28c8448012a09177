#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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

// The one runtime dictionary shared by the runtime (readers) and the user dictionary service (which
// replaces it whole). Readers hold the read lock for the length of their call, so a replacement never
// pulls a dictionary out from under them.
class SharedDictionary {
 public:
  explicit SharedDictionary(std::unique_ptr<const DictionaryService> initial) : service_(std::move(initial)) {}

  template <typename Read>
  auto read(Read&& read_dictionary) const {
    std::shared_lock lock(mutex_);
    return std::forward<Read>(read_dictionary)(*service_);
  }

  void replace(std::unique_ptr<const DictionaryService> next) {
    std::unique_lock lock(mutex_);
    service_ = std::move(next);
  }

 private:
  mutable std::shared_mutex mutex_;
  std::unique_ptr<const DictionaryService> service_;
};

}  // namespace talvoro::core
