// The document that a published rubric version stores: compact JSON
//   {"statuses":[{"value":..,"description":..,"sort_order":..},...],
//    "tiers":[{"tier_name":..,"description":..,"closed_vocabulary":..,"vocab":[...]},...]}
// with keys in exactly that order and every key present ("description" null when absent).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "corpus/rubric.hpp"

namespace vonel::corpus {

struct RubricSnapshot {
  std::vector<StatusDef> statuses;
  std::vector<RubricTierSnapshot> tiers;
};

// The compact document, lists in the order given. Strings escape '"', '\\' and the control
// characters below 0x20 (\b \f \n \r \t by name, the rest as \u00xx); everything else, '/' and
// non-ASCII included, is written as it is (ill-formed UTF-8 as U+FFFD).
std::string write_rubric_snapshot(const RubricSnapshot& snapshot);

// Reads any JSON text holding such an object: keys in any order, unknown keys skipped, a missing
// or null "description" read as none; every other key required and none given twice; strings,
// integers (signed 64-bit) and booleans where the writer puts them. A document that breaks a
// rule is EngineError::corpus "rubric snapshot parse: {reason} at line {} column {}".
RubricSnapshot read_rubric_snapshot(std::string_view json);

}  // namespace vonel::corpus
