// The project's annotation rubric: its header row, the status vocabulary, and per tier name the
// settings and the controlled vocabulary of labels.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vonel::corpus {

// The project's single rubric (id always 1).
struct Rubric {
  int64_t id = 1;
  std::string name;
  int64_t version = 1;
  std::optional<std::string> guidelines;
  std::string created_at;
  std::string updated_at;
};

// One status that interval and point annotations may carry.
struct StatusDef {
  std::string value;
  std::optional<std::string> description;
  int64_t sort_order = 0;
};

// The rubric's settings for every tier of one name.
struct RubricTier {
  int64_t id = 0;  // key of the name's vocabulary entries
  std::string tier_name;
  std::optional<std::string> description;
  bool closed_vocabulary = false;  // a closed vocabulary refuses labels outside it
};

// One allowed label of a tier name's vocabulary.
struct VocabEntry {
  std::string value;
  std::optional<std::string> description;
  int64_t sort_order = 0;
};

// How a label stands against a tier name's vocabulary.
struct LabelCheck {
  bool has_vocabulary = false;  // at least one entry
  bool closed = false;
  bool in_vocabulary = true;    // also true for an absent or empty label, or no entries
};

// One rubric tier with its vocabulary, as a published version holds it.
struct RubricTierSnapshot {
  std::string tier_name;
  std::optional<std::string> description;
  bool closed_vocabulary = false;
  std::vector<VocabEntry> vocab;  // by (sort_order, value)
};

// One published version of the rubric: its header at publication and a frozen copy of the
// statuses and rubric tiers.
struct RubricVersion {
  int64_t version = 0;
  std::string name;
  std::optional<std::string> guidelines;
  std::vector<StatusDef> statuses;
  std::vector<RubricTierSnapshot> tiers;  // by tier name
  std::optional<std::string> note;
  std::string created_at;  // of the last publication under this version
};

}  // namespace vonel::corpus
