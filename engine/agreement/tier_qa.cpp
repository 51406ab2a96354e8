/*
 * Counts labelling and overlap findings for one tier, and compares the current rubric with a
 * published one by tier name. tier_qa loads a tier's annotations and runs each label through a
 * tally against the vocabulary of the tier's name. rubric_impact diffs the two sets of
 * vocabularies and calls tier_qa on every tier bearing a rubric name, so its affected count
 * follows the same label rules.
 */
#include "agreement/tier_qa.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <optional>

#include <fmt/format.h>

#include "base/numeric.hpp"
#include "error/error.hpp"

namespace vonel::agreement {

using corpus::TierType;

namespace {

// Holds the vocabulary by reference, so the vector must outlive the tally.
struct LabelTally {
  const std::vector<std::string>& vocab;
  uint64_t out_of_vocab = 0;
  uint64_t missing = 0;

  void add(const std::optional<std::string>& label) {
    if (!label || label->empty()) {
      // An absent or empty label counts as missing only, never as out of vocabulary as well. An
      // empty vocabulary constrains nothing, so no label is then out of it.
      ++missing;
    } else if (!vocab.empty() && std::find(vocab.begin(), vocab.end(), *label) == vocab.end()) {
      ++out_of_vocab;
    }
  }
};

std::vector<std::string> values_of(const std::vector<corpus::VocabEntry>& entries) {
  std::vector<std::string> out;
  out.reserve(entries.size());
  for (const corpus::VocabEntry& e : entries) out.push_back(e.value);
  return out;
}

// The values of `from` that `other` lacks, in the order of `from`.
std::vector<std::string> missing_from(const std::vector<std::string>& from, const std::vector<std::string>& other) {
  std::vector<std::string> out;
  for (const std::string& v : from)
    if (std::find(other.begin(), other.end(), v) == other.end()) out.push_back(v);
  return out;
}

}  // namespace

QaReport tier_qa(corpus::Project& project, int64_t tier_id) {
  const corpus::Tier tier = project.get_tier(tier_id);
  const std::vector<std::string> vocab = values_of(project.controlled_vocabulary(tier.name));
  QaReport r;
  r.tier_id = tier_id;
  LabelTally tally{vocab};
  if (tier.type == TierType::Interval) {
    const std::vector<corpus::Interval> intervals = project.intervals(tier_id);
    r.n_annotations = intervals.size();
    for (const corpus::Interval& i : intervals) tally.add(i.label);
    // Every pair, not only neighbours: a long interval may overlap many that follow it.
    for (size_t i = 0; i < intervals.size(); ++i)
      for (size_t j = i + 1; j < intervals.size(); ++j) {
        // The shared time is the earlier end minus the later start: 0 to 1.0 and 0.8 to 1.5 share
        // 0.2 s, while a gap between the two gives a negative value.
        const double shared = base::nan_min(intervals[i].end_seconds, intervals[j].end_seconds) -
                              base::nan_max(intervals[i].start_seconds, intervals[j].start_seconds);
        // The small threshold keeps neighbours that meet at a boundary from counting through
        // rounding error. Pairs are counted, not intervals: one long interval over two separate
        // short ones adds 2.
        if (shared > 1e-9) ++r.overlaps;
      }
  } else if (tier.type == TierType::Point) {
    const std::vector<corpus::Point> points = project.points(tier_id);
    r.n_annotations = points.size();
    for (const corpus::Point& p : points) tally.add(p.label);
  }
  r.out_of_vocab = tally.out_of_vocab;
  r.missing_label = tally.missing;
  return r;
}

std::vector<TierImpact> rubric_impact(corpus::Project& project, int64_t version) {
  const std::optional<corpus::RubricVersion> published = project.get_rubric_version(version);
  if (!published) throw EngineError::corpus(fmt::format("no published rubric version {}", version));
  std::map<std::string, std::vector<std::string>> current_by_name, published_by_name;
  // Assignment, not appending: if a name occurs twice, the later snapshot replaces the earlier
  // one.
  for (const corpus::RubricTierSnapshot& t : project.rubric_tier_snapshots())
    current_by_name[t.tier_name] = values_of(t.vocab);
  for (const corpus::RubricTierSnapshot& t : published->tiers) published_by_name[t.tier_name] = values_of(t.vocab);

  std::map<std::string, std::vector<int64_t>> tiers_by_name;  // the tiers of every bundle, in id order
  for (const corpus::Bundle& b : project.bundles())
    for (const corpus::Tier& t : project.tiers(b.id)) tiers_by_name[t.name].push_back(t.id);

  std::set<std::string> names;  // std::string orders bytes as unsigned
  for (const auto& entry : current_by_name) names.insert(entry.first);
  for (const auto& entry : published_by_name) names.insert(entry.first);
  // Static because the lookup below returns a reference to it. A name found in only one rubric is
  // compared with this empty list, so all its values count as added or as removed.
  static const std::vector<std::string> kNone;
  auto values = [](const std::map<std::string, std::vector<std::string>>& m, const std::string& name)
      -> const std::vector<std::string>& {
    auto it = m.find(name);
    return it == m.end() ? kNone : it->second;
  };

  std::vector<TierImpact> out;
  for (const std::string& name : names) {
    const std::vector<std::string>& current = values(current_by_name, name);
    const std::vector<std::string>& before = values(published_by_name, name);
    // With current a, b, c and published b, d, the added values are a, c and the removed value is
    // d. A mere reordering leaves both lists empty.
    TierImpact impact{name, missing_from(current, before), missing_from(before, current), 0};
    if (auto it = tiers_by_name.find(name); it != tiers_by_name.end())
      for (int64_t tier_id : it->second) impact.affected_annotations += tier_qa(project, tier_id).out_of_vocab;
    // Annotations outside the vocabulary are enough to report a name, even when its values did not
    // change.
    if (!impact.vocab_added.empty() || !impact.vocab_removed.empty() || impact.affected_annotations > 0)
      out.push_back(std::move(impact));
  }
  return out;
}

}  // namespace vonel::agreement
