// The project's annotation rubric: its header row, the status vocabulary, and per tier name the
// settings and the controlled vocabulary of labels.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/fields.hpp"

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

// The fields of the rubric row, in column order (base/fields.hpp).
inline constexpr auto kRubricFields = base::field_table(
    base::field("id", &Rubric::id, "Rubric id (always 1)."),
    base::field("name", &Rubric::name, "Rubric name."),
    base::field("version", &Rubric::version, "Rubric version number."),
    base::field("guidelines", &Rubric::guidelines, "Free-text guidelines, or None."),
    base::field("created_at", &Rubric::created_at, "Creation timestamp (UTC)."),
    base::field("updated_at", &Rubric::updated_at, "Last update timestamp (UTC)."));

// One status that interval and point annotations may carry.
struct StatusDef {
  std::string value;
  std::optional<std::string> description;
  int64_t sort_order = 0;
};

inline constexpr auto kStatusDefFields = base::field_table(
    base::field("value", &StatusDef::value, "The status text as annotations carry it."),
    base::field("description", &StatusDef::description, "Description, or None."),
    base::field("sort_order", &StatusDef::sort_order, "Display order (ascending)."));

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

inline constexpr auto kVocabEntryFields = base::field_table(
    base::field("value", &VocabEntry::value, "The label."),
    base::field("description", &VocabEntry::description, "Description, or None."),
    base::field("sort_order", &VocabEntry::sort_order, "Display order (ascending)."));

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
