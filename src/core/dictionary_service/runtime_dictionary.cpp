/*
 * Builds an immutable dictionary from entries, then lists hot words and corrects recognised text
 * with it. The constructor files entries by scope, reads the aliases' syllables and lastly
 * prepares one plan per domain, each step using the ones before. Correction makes two passes:
 * exact aliases are replaced or listed as candidates, and the near-sound search then runs over the
 * text as already corrected. A new set of entries means a new dictionary, swapped in under the
 * write lock.
 */
#include "core/dictionary_service/runtime_dictionary.hpp"

#include <algorithm>
#include <limits>
#include <memory>
#include <unordered_set>
#include <utility>

#include <fmt/format.h>

#include "common/ascii.hpp"
#include "common/log.hpp"
#include "common/unicode_case.hpp"
#include "common/utf8.hpp"

namespace talvoro::core {
namespace dictionary_service {

std::string_view domain_to_scope(Domain domain) {
  switch (domain) {
    case Domain::Code:
      return "code";
    case Domain::CustomerService:
      return "customer_service";
    case Domain::Creative:
      return "creative";
    // Shares the return below, which also answers for a value outside the enumeration.
    case Domain::General:
      break;
  }
  return "general";
}

std::expected<void, std::string> install_runtime_dictionary(SharedDictionary& shared, std::vector<DictEntry> entries) {
  // Built before the lock is taken, so that readers wait only for the swap.
  auto dictionary = std::make_unique<const RuntimeDictionary>(std::move(entries));
  auto writer = shared.lock();
  // On failure the new dictionary is discarded and the shared one stays as it was.
  if (!writer) {
    return std::unexpected(fmt::format("dictionary service lock failed: {}", writer.error()));
  }
  **writer = std::move(dictionary);
  return {};
}

}  // namespace dictionary_service

namespace {

constexpr std::string_view kAllScopes = "all";
constexpr std::string_view kGeneralScope = "general";
constexpr std::string_view kHotwordLayer = "asr_hotword";
constexpr std::string_view kNormalizeLayer = "normalize";
constexpr std::uint8_t kMaxHotwordWeight = 10;
constexpr std::size_t kMinNearSoundAliasChars = 2;
constexpr std::size_t kMaxNearSoundAliasChars = 8;
constexpr std::size_t kMaxNearSoundTextChars = 300;
// Marks a text character whose syllable occurs in no alias; real ids count up from 0 and serve as
// array indexes.
constexpr std::uint16_t kNoSyllableId = std::numeric_limits<std::uint16_t>::max();
constexpr std::int32_t kNoPosition = -1;

bool has_layer(const DictEntry& entry, std::string_view layer) {
  return std::find(entry.layer.begin(), entry.layer.end(), layer) != entry.layer.end();
}

// CJK ideographs, their compatibility forms, radicals, CJK punctuation and the full-width forms.
bool is_cjk(char32_t c) {
  return (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0xF900 && c <= 0xFAFF) ||
         (c >= 0xFF00 && c <= 0xFFEF) || (c >= 0x2E80 && c <= 0x2EFF) || (c >= 0x3000 && c <= 0x303F);
}

bool contains_cjk(std::string_view text) {
  return std::ranges::any_of(common::utf8::CodePoints(text), is_cjk);
}

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_ascii_alnum(char c) { return is_ascii_letter(c) || (c >= '0' && c <= '9'); }
bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// A half-open byte range, valid only for the text as it stood when the rule was searched.
struct Match {
  std::size_t begin;
  std::size_t end;
};

char32_t fold_ascii(char32_t c) { return c >= U'A' && c <= U'Z' ? c + (U'a' - U'A') : c; }

std::uint64_t pair_key(char32_t first, char32_t second) {
  // The first character fills the upper half, so order matters while ASCII case does not: "Ab" and
  // "ab" share a key, "ba" has another.
  return (static_cast<std::uint64_t>(fold_ascii(first)) << 32) | fold_ascii(second);
}

// Every two neighbouring characters of the text, ASCII lower-cased, sorted: an alias can only occur
// where its first two characters do, so most aliases are ruled out without scanning the text.
std::vector<std::uint64_t> character_pairs(std::string_view text) {
  std::vector<std::uint64_t> pairs;
  char32_t previous = 0;
  bool has_previous = false;
  for (char32_t c : common::utf8::CodePoints(text)) {
    if (has_previous) {
      pairs.push_back(pair_key(previous, c));
    }
    previous = c;
    has_previous = true;
  }
  std::ranges::sort(pairs);
  const auto [unique_end, last] = std::ranges::unique(pairs);
  pairs.erase(unique_end, last);
  return pairs;
}

}  // namespace

// Keeps the address of the pinyin table and views of its syllables, so the table must outlive the
// dictionary.
RuntimeDictionary::RuntimeDictionary(std::vector<DictEntry> entries, const PinyinTable& pinyin) : pinyin_(&pinyin) {
  auto partition = [this](std::string key) -> Partition& {
    // The size is read before the new partition is added and so is its position, which stays right
    // as `partitions_` grows. Use the returned reference at once, before another call adds a
    // partition.
    auto [it, inserted] = partition_index_.try_emplace(key, partitions_.size());
    if (inserted) {
      partitions_.push_back(Partition{std::move(key), {}});
    }
    return partitions_[it->second];
  };
  for (const DictEntry& entry : entries) {
    if (entry.scope.empty()) {
      partition(std::string(kAllScopes)).entries.push_back(entry);
    }
    // Each scope gets its own copy of the entry: scopes "Code" and "creative" file it under "code"
    // and "creative".
    for (const std::string& scope : entry.scope) {
      partition(common::unicode::to_lower(scope)).entries.push_back(entry);
    }
  }

  for (const DictEntry& entry : entries) {
    if (!has_layer(entry, kNormalizeLayer)) {
      continue;
    }
    for (const std::string& raw_alias : entry.aliases) {
      const std::string_view alias = common::utf8::trim(raw_alias);
      const std::size_t chars = common::utf8::char_count(alias);
      // An alias already read is skipped even if it belongs to another term here; `plan_for` later
      // pairs its syllables with each term.
      if (chars < kMinNearSoundAliasChars || chars > kMaxNearSoundAliasChars ||
          near_sound_aliases_.contains(std::string(alias))) {
        continue;
      }
      std::vector<std::string_view> syllables;
      for (char32_t c : common::utf8::CodePoints(alias)) {
        const std::string_view syllable = pinyin_->syllable(c);
        if (syllable.empty()) {
          break;
        }
        syllables.push_back(syllable);
      }
      if (syllables.size() != chars) {
        continue;  // a Latin letter, digit or mark has no reading
      }
      for (std::string_view syllable : syllables) {
        // The size is evaluated before the insertion, so new syllables get 0, 1, 2 and so on, and
        // a known one keeps its id.
        syllable_ids_.try_emplace(syllable, static_cast<std::uint16_t>(syllable_ids_.size()));
      }
      near_sound_aliases_.emplace(std::string(alias), std::move(syllables));
    }
  }

  // Runs last because `plan_for` reads the partitions, the near-sound aliases and the syllable
  // ids. Plans are indexed by the enumerator's value, as the lookup in
  // `apply_aliases_for_domain_guarded` expects.
  for (Domain domain : {Domain::Code, Domain::CustomerService, Domain::Creative, Domain::General}) {
    plans_[static_cast<std::size_t>(domain)] = plan_for(domain);
  }
  common::log::write("[dictionary] 运行时词典已构建: entries={}, partitions={}, near_sound_aliases={}", entries.size(),
                     partitions_.size(), near_sound_aliases_.size());
}

// The pointers lead into `partitions_`, which must not change while they are used. An entry filed
// under several scopes can appear more than once for the general scope.
std::vector<const DictEntry*> RuntimeDictionary::entries_for_scope(std::string_view scope) const {
  std::vector<const DictEntry*> result;
  auto append = [&result](const Partition& partition) {
    for (const DictEntry& entry : partition.entries) {
      result.push_back(&entry);
    }
  };
  auto find = [this](std::string_view key) -> const Partition* {
    const auto it = partition_index_.find(std::string(key));
    return it == partition_index_.end() ? nullptr : &partitions_[it->second];
  };
  // The domain's own entries come before the shared ones, and `plan_for` keeps the first rule for
  // an alias, so the more specific term wins.
  if (const Partition* own = find(scope)) {
    append(*own);
  }
  if (const Partition* all = find(kAllScopes)) {
    append(*all);
  }
  // General draws on the remaining scopes too, after its own and the shared entries.
  if (scope == kGeneralScope) {
    for (const Partition& partition : partitions_) {
      if (partition.key != kGeneralScope && partition.key != kAllScopes) {
        append(partition);
      }
    }
  }
  return result;
}

std::vector<Hotword> RuntimeDictionary::hotwords_for_domain(Domain domain) const {
  std::vector<Hotword> hotwords;
  for (const DictEntry* entry : entries_for_scope(dictionary_service::domain_to_scope(domain))) {
    if (has_layer(*entry, kHotwordLayer)) {
      // Priorities above 10 are capped: 25 becomes 10, 7 stays 7.
      hotwords.push_back(Hotword{entry->term, std::min(entry->priority, kMaxHotwordWeight)});
    }
  }
  return hotwords;
}

RuntimeDictionary::DomainPlan RuntimeDictionary::plan_for(Domain domain) const {
  DomainPlan plan;
  const auto entries = entries_for_scope(dictionary_service::domain_to_scope(domain));

  std::unordered_set<std::string> seen_aliases;
  for (const DictEntry* entry : entries) {
    if (!has_layer(*entry, kNormalizeLayer)) {
      continue;
    }
    const std::string_view term = common::utf8::trim(entry->term);
    for (const std::string& raw_alias : entry->aliases) {
      const std::string_view alias = common::utf8::trim(raw_alias);
      const std::size_t chars = common::utf8::char_count(alias);
      // The insertion stands last so that an alias skipped for another reason does not block a
      // later entry that could use it. Two characters are the minimum because the leading pair
      // below reads both.
      if (alias.empty() || term.empty() || alias == term || chars < 2 || !seen_aliases.emplace(alias).second) {
        continue;
      }
      AliasRule rule;
      rule.alias = std::string(alias);
      rule.term = std::string(term);
      rule.alias_chars = chars;
      const std::u32string leading = common::utf8::to_code_points(common::utf8::take_chars(alias, 2));
      rule.leading_pair = pair_key(leading[0], leading[1]);
      rule.ignores_ascii_case = std::ranges::any_of(alias, is_ascii_letter);
      // Aliases without ASCII letters are searched in the unfolded text, so they keep their own
      // spelling here.
      rule.folded_alias = rule.ignores_ascii_case ? common::ascii::to_lower(alias) : rule.alias;
      const bool latin_script = !contains_cjk(alias);
      // Replacing one Latin word by a different one is left to the rewrite: alias "java" for the
      // term "Kotlin" is only suggested, while "ios" for "iOS" differs in case alone and is
      // replaced.
      rule.candidate_only = latin_script && !contains_cjk(term) && rule.ignores_ascii_case &&
                            !common::ascii::equals_ignoring_case(alias, term);
      // Latin letters and digits are matched as whole words: "ios" must not turn "bios" into "biOS".
      rule.needs_word_start = latin_script && is_ascii_alnum(alias.front());
      rule.needs_word_end = latin_script && is_ascii_alnum(alias.back());
      plan.alias_rules.push_back(std::move(rule));
    }
  }
  // Longer aliases go first, so a short one cannot use up part of a longer match; the stable sort
  // keeps the scope order among equal lengths.
  std::ranges::stable_sort(plan.alias_rules, std::ranges::greater{}, &AliasRule::alias_chars);

  if (near_sound_aliases_.empty()) {
    return plan;
  }
  std::unordered_set<std::string> seen_pairs;
  for (const DictEntry* entry : entries) {
    const std::string_view term = common::utf8::trim(entry->term);
    if (!has_layer(*entry, kNormalizeLayer) || term.empty()) {
      continue;
    }
    for (const std::string& raw_alias : entry->aliases) {
      // Here the pair of alias and term must be new, not the alias alone, so one alias may suggest
      // several terms.
      const std::string_view alias = common::utf8::trim(raw_alias);
      const auto known = near_sound_aliases_.find(std::string(alias));
      if (alias == term || known == near_sound_aliases_.end() ||
          !seen_pairs.insert(fmt::format("{}\n{}", alias, term)).second) {
        continue;
      }
      NearPair pair{std::string(alias), std::string(term), {}};
      for (std::string_view syllable : known->second) {
        // `at` finds every syllable, because the constructor gave each one an id before it stored
        // the alias.
        pair.syllables.push_back(Syllable{syllable_ids_.at(syllable), dictionary_service::split_syllable(syllable)});
      }
      plan.near_pairs.push_back(std::move(pair));
    }
  }
  return plan;
}

std::optional<AliasApplication> RuntimeDictionary::apply_aliases_for_domain_guarded(Domain domain,
                                                                                   std::string_view text) const {
  if (text.empty()) {
    return std::nullopt;
  }
  const DomainPlan& plan = plans_[static_cast<std::size_t>(domain)];
  AliasApplication result{std::string(text), {}, 0};
  // ASCII lower-casing keeps every byte in place, so offsets found in the folded copy hold for the text.
  std::string folded = common::ascii::to_lower(result.text);
  std::vector<std::uint64_t> pairs_in_text = character_pairs(folded);
  std::vector<Match> matches;
  for (const AliasRule& rule : plan.alias_rules) {
    // A pair found in the text proves nothing yet; a missing one means that the alias cannot
    // occur.
    if (!std::ranges::binary_search(pairs_in_text, rule.leading_pair)) {
      continue;
    }
    const std::string& haystack = rule.ignores_ascii_case ? folded : result.text;
    matches.clear();
    for (std::size_t from = 0;;) {
      const std::size_t at = haystack.find(rule.folded_alias, from);
      if (at == std::string::npos) {
        break;
      }
      const std::size_t end = at + rule.folded_alias.size();
      const bool on_boundaries = !is_continuation(haystack[at]) && (end == haystack.size() || !is_continuation(haystack[end]));
      const bool whole_word = (!rule.needs_word_start || at == 0 || !is_ascii_alnum(haystack[at - 1])) &&
                              (!rule.needs_word_end || end == haystack.size() || !is_ascii_alnum(haystack[end]));
      if (!on_boundaries || !whole_word) {
        // A rejected hit moves on by one byte, an accepted one to its end, so matches never
        // overlap. In "bios ios" the alias "ios" fails at 1, after the "b", and matches at 5.
        from = at + 1;
        continue;
      }
      matches.push_back(Match{at, end});
      from = end;
    }
    if (matches.empty()) {
      continue;
    }
    if (rule.candidate_only) {
      // One suggestion per rule is enough; it is cut from the unfolded text to keep the spelling
      // found there.
      const Match first = matches.front();
      result.candidates.push_back(AliasCandidate{result.text.substr(first.begin, first.end - first.begin), rule.term});
      continue;
    }
    std::string replaced;
    replaced.reserve(result.text.size());
    std::size_t kept_from = 0;
    // Copies the text between matches and puts the term in place of each match; the stretch after
    // the last match follows the loop.
    for (const Match& match : matches) {
      replaced.append(result.text, kept_from, match.begin - kept_from);
      replaced.append(rule.term);
      kept_from = match.end;
    }
    replaced.append(result.text, kept_from);
    result.text = std::move(replaced);
    result.replacements += matches.size();
    // The old copy and pairs no longer fit the changed text, and later rules search the new one,
    // inserted terms included.
    folded = common::ascii::to_lower(result.text);
    pairs_in_text = character_pairs(folded);
  }

  if (!near_sound_aliases_.empty() && !plan.near_pairs.empty()) {
    const std::size_t chars = common::utf8::char_count(result.text);
    // The length is counted after the replacements; a longer text keeps its exact results and just
    // skips the near-sound search.
    if (chars >= 1 && chars <= kMaxNearSoundTextChars) {
      find_near_sound_candidates(plan, result.text, result.candidates);
    }
  }
  if (result.replacements == 0 && result.candidates.empty()) {
    return std::nullopt;
  }
  return result;
}

// Scores stretches of the text against each near-sound pair of the plan and appends at most one
// candidate per pair, the best-sounding one.
void RuntimeDictionary::find_near_sound_candidates(const DomainPlan& plan, std::string_view text,
                                                   std::vector<AliasCandidate>& candidates) const {
  // The text's readings, looked up once: per character its syllable, its id among the aliases'
  // syllables, and how many characters with a reading follow from there.
  std::vector<std::size_t> offsets;
  std::vector<dictionary_service::SplitSyllable> syllables;
  std::vector<std::uint16_t> ids;
  for (std::size_t offset = 0; offset < text.size();) {
    const auto decoded = common::utf8::decode_at(text, offset);
    // Invalid bytes count as a character without a reading, so no window can span them.
    const std::string_view syllable = decoded.valid ? pinyin_->syllable(decoded.code_point) : std::string_view{};
    const auto known = syllable.empty() ? syllable_ids_.end() : syllable_ids_.find(syllable);
    offsets.push_back(offset);
    syllables.push_back(dictionary_service::split_syllable(syllable));
    ids.push_back(known == syllable_ids_.end() ? kNoSyllableId : known->second);
    offset += decoded.length;
  }
  // The extra entry gives a window that reaches the end of the text its end offset.
  offsets.push_back(text.size());
  const std::size_t n = syllables.size();
  std::vector<std::size_t> read_run(n + 1, 0);
  for (std::size_t i = n; i-- > 0;) {
    // Filled from the back: two characters with readings, a comma and one more reading give 2, 1,
    // 0, 1, then the closing 0.
    read_run[i] = syllables[i].whole.empty() ? 0 : read_run[i + 1] + 1;
  }
  // Positions of each alias syllable in the text, in increasing order (linked through `next_at`).
  std::vector<std::int32_t> first_at(syllable_ids_.size(), kNoPosition);
  std::vector<std::int32_t> next_at(n, kNoPosition);
  for (std::size_t i = n; i-- > 0;) {
    if (ids[i] != kNoSyllableId) {
      // Going backwards puts each position in front of the later ones: a syllable at 2 and 5
      // yields `first_at` 2, `next_at[2]` 5 and `next_at[5]` -1.
      next_at[i] = first_at[ids[i]];
      first_at[ids[i]] = static_cast<std::int32_t>(i);
    }
  }

  std::vector<std::pair<std::string, std::string>> known_pairs;
  // Seeded with the exact pass's candidates, so that the same pair is not suggested twice.
  for (const AliasCandidate& candidate : candidates) {
    known_pairs.emplace_back(candidate.alias, candidate.term);
  }
  struct Scored {
    AliasCandidate candidate;
    float score;
  };
  std::vector<Scored> found;
  std::vector<std::size_t> starts;
  for (const NearPair& pair : plan.near_pairs) {
    const std::size_t k = pair.syllables.size();
    if (k < 2 || k > n) {
      continue;
    }
    // Every syllable that is not equal scores at most 0.8, below the threshold, so a window can only
    // pass with at least one syllable equal to the alias's at the same place: only such windows are
    // scored, which keeps the pass linear in the text instead of trying every window for every alias.
    starts.clear();
    for (std::size_t j = 0; j < k; ++j) {
      for (std::int32_t p = first_at[pair.syllables[j].id]; p != kNoPosition; p = next_at[static_cast<std::size_t>(p)]) {
        const auto at = static_cast<std::size_t>(p);
        // The first test keeps the unsigned subtraction from wrapping, the second keeps the window
        // inside the text. The alias's second syllable (j = 1) found at 4 proposes a window from
        // 3.
        if (at >= j && at - j + k <= n) {
          starts.push_back(at - j);
        }
      }
    }
    // A window with several equal syllables was proposed once for each; sorting also makes the
    // loop below run from left to right.
    std::ranges::sort(starts);
    const auto [unique_end, last] = std::ranges::unique(starts);
    starts.erase(unique_end, last);

    std::optional<Scored> best;
    for (std::size_t i : starts) {
      // A window holding a character without a reading is no match.
      if (read_run[i] < k) {
        continue;
      }
      float sum = 0.0F;
      bool reachable = true;
      for (std::size_t j = 0; j < k && reachable; ++j) {
        sum += dictionary_service::syllable_score(syllables[i + j], pair.syllables[j].split);
        const auto still_to_score = static_cast<float>(k - j - 1);
        // Assumes 1.0 for each syllable still to come. With two syllables, a first score of 0.5
        // allows at most 0.75 and stops, while 0.8 allows 0.9 and goes on. After the last syllable
        // this is the threshold test itself.
        reachable = (sum + still_to_score) / static_cast<float>(k) >= dictionary_service::kNearSoundThreshold;
      }
      if (!reachable) {
        continue;
      }
      const float score = sum / static_cast<float>(k);
      const std::string_view window = text.substr(offsets[i], offsets[i + k] - offsets[i]);
      // An exact alias or term in the text is no near-sound finding.
      if (window == pair.alias || window == pair.term) {
        continue;
      }
      // Only a strictly higher score takes over, so the leftmost window wins a tie.
      if (!best || score > best->score) {
        best = Scored{AliasCandidate{std::string(window), pair.term}, score};
      }
    }
    if (!best) {
      continue;
    }
    const std::pair<std::string, std::string> key{best->candidate.alias, best->candidate.term};
    if (std::ranges::find(known_pairs, key) == known_pairs.end()) {
      known_pairs.push_back(key);
      found.push_back(std::move(*best));
    }
  }
  // Best score first, with equal scores in plan order; all of them follow the candidates already
  // in the list.
  std::ranges::stable_sort(found, std::ranges::greater{}, &Scored::score);
  for (Scored& scored : found) {
    candidates.push_back(std::move(scored.candidate));
  }
}

}  // namespace talvoro::core
