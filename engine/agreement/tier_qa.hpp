// Quality reports over a project's annotations: the findings of one tier (labels outside its
// name's controlled vocabulary, missing labels, overlapping intervals), and the impact of the
// current rubric's vocabularies against a published rubric version, per tier name. Both read
// through the corpus store and write nothing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "corpus/project.hpp"

namespace vonel::agreement {

struct QaReport {
  int64_t tier_id = 0;
  uint64_t n_annotations = 0;
  uint64_t out_of_vocab = 0;   // labelled, not empty, and no value of the vocabulary
  uint64_t missing_label = 0;  // absent or empty
  uint64_t overlaps = 0;       // interval pairs sharing more than 1e-9 s; 0 for point tiers
};

// How the rubric change since a published version touches one tier name.
struct TierImpact {
  std::string tier_name;
  std::vector<std::string> vocab_added;    // current values not in the version, in current order
  std::vector<std::string> vocab_removed;  // the version's values no longer current, in its order
  uint64_t affected_annotations = 0;       // annotations of tiers of this name outside the current vocabulary
};

// Reads the tier's annotations (interval and point tiers; other types count nothing) against the
// current vocabulary of the tier's name, whether that vocabulary is closed or open.
QaReport tier_qa(corpus::Project& project, int64_t tier_id);

// Every tier name of the current rubric or of the published `version`, in byte order, that gained
// or lost vocabulary values or has annotations outside its current vocabulary. A version never
// published is refused.
std::vector<TierImpact> rubric_impact(corpus::Project& project, int64_t version);

}  // namespace vonel::agreement
