#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/dictionary_service/dictionary_service.hpp"
#include "core/dictionary_service/near_sound.hpp"
#include "core/dictionary_service/pinyin_table.hpp"
#include "core/domain_models/dict_entry.hpp"
#include "core/domain_models/routing.hpp"

namespace talvoro::core {

namespace dictionary_service {

// "code", "customer_service", "creative" or "general": the scope word of a domain's entries.
std::string_view domain_to_scope(Domain domain);

}  // namespace dictionary_service

// The runtime dictionary built from a list of entries: partitions by scope, hot words, alias
// correction and near-sound candidates. Everything a dictation needs per domain is prepared when it is
// built, so that a call only scans the text.
class RuntimeDictionary final : public DictionaryService {
 public:
  // `pinyin` must outlive the dictionary. Logs one "[dictionary]" line with its counts.
  explicit RuntimeDictionary(std::vector<DictEntry> entries, const PinyinTable& pinyin = unihan_pinyin_table());

  // The scope's own partition, then the entries without scopes ("all"), then for "general" only every
  // other partition in the order their scope first appeared in the input.
  std::vector<const DictEntry*> entries_for_scope(std::string_view scope) const;

  std::vector<Hotword> hotwords_for_domain(Domain domain) const override;

  // Nothing for an empty text, and when nothing was replaced and no candidate was found.
  std::optional<AliasApplication> apply_aliases_for_domain_guarded(Domain domain,
                                                                   std::string_view text) const override;

  std::size_t partition_count() const { return partitions_.size(); }
  std::size_t near_sound_alias_count() const { return near_sound_aliases_.size(); }

 private:
  struct Partition {
    std::string key;
    std::vector<DictEntry> entries;
  };

  // An alias of the domain with its term, and how it is matched.
  struct AliasRule {
    std::string alias;
    std::string term;
    std::string folded_alias;  // ASCII lower-cased, for aliases with ASCII letters
    std::size_t alias_chars = 0;
    std::uint64_t leading_pair = 0;  // its first two characters, ASCII lower-cased
    bool ignores_ascii_case = false;
    bool candidate_only = false;  // a Latin-script alias whose term differs in more than case
    bool needs_word_start = false;
    bool needs_word_end = false;
  };

  struct Syllable {
    std::uint16_t id = 0;
    dictionary_service::SplitSyllable split;
  };

  struct NearPair {
    std::string alias;
    std::string term;
    std::vector<Syllable> syllables;
  };

  struct DomainPlan {
    std::vector<AliasRule> alias_rules;  // longest alias first
    std::vector<NearPair> near_pairs;
  };

  DomainPlan plan_for(Domain domain) const;
  void find_near_sound_candidates(const DomainPlan& plan, std::string_view text,
                                  std::vector<AliasCandidate>& candidates) const;

  const PinyinTable* pinyin_;
  std::vector<Partition> partitions_;  // in the order their scope first appears
  std::unordered_map<std::string, std::size_t> partition_index_;
  // Syllables are views into the pinyin table, which outlives the dictionary.
  std::unordered_map<std::string, std::vector<std::string_view>> near_sound_aliases_;
  std::unordered_map<std::string_view, std::uint16_t> syllable_ids_;  // every syllable of a near-sound alias
  std::array<DomainPlan, 4> plans_{};
};

namespace dictionary_service {

// Builds a dictionary from `entries` and swaps it into `shared` under the write lock; a poisoned lock
// gives "dictionary service lock failed: {}" and leaves the old dictionary in place.
std::expected<void, std::string> install_runtime_dictionary(SharedDictionary& shared, std::vector<DictEntry> entries);

}  // namespace dictionary_service

}  // namespace talvoro::core
