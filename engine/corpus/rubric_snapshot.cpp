// The published rubric document, written and read through the JSON library. The reader builds
// its own small tree from the library's parse events, so that it can check the document record
// by record and say where a stored one goes wrong (the key, the line and the column), which the
// library's tree does not keep.
#include "corpus/rubric_snapshot.hpp"

#include <array>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/json.hpp"
#include "base/json_record.hpp"
#include "base/json_tree.hpp"
#include "error/error.hpp"

namespace vonel::corpus {

namespace {

// ---- writing -----------------------------------------------------------------------------------

// A status and a vocabulary entry share one form.
template <class Entry>
nlohmann::ordered_json entry_json(const Entry& e) {
  nlohmann::ordered_json j;
  j["value"] = e.value;
  j["description"] = e.description ? nlohmann::ordered_json(*e.description) : nlohmann::ordered_json();
  j["sort_order"] = e.sort_order;
  return j;
}

// ---- reading -----------------------------------------------------------------------------------

using namespace base::json_record;

template <class Entry>
Entry entry_of(const Node& n, std::string_view record) {
  static constexpr std::array<std::string_view, 3> keys = {"value", "description", "sort_order"};
  const auto f = fields(n, record, keys);
  std::string value = text_of(required(f, keys, 0, n));
  const int64_t sort_order = integer_of(required(f, keys, 2, n));
  return Entry{std::move(value), optional_text_of(f[1]), sort_order};
}

RubricTierSnapshot tier_of(const Node& n) {
  static constexpr std::array<std::string_view, 4> keys = {"tier_name", "description", "closed_vocabulary",
                                                           "vocab"};
  const auto f = fields(n, "SnapshotTier", keys);
  RubricTierSnapshot t;
  t.tier_name = text_of(required(f, keys, 0, n));
  const Node& closed = required(f, keys, 2, n);
  const Node& vocab = required(f, keys, 3, n);
  t.description = optional_text_of(f[1]);
  t.closed_vocabulary = boolean_of(closed);
  t.vocab = list_of(vocab, [](const Node& e) { return entry_of<VocabEntry>(e, "VocabEntry"); });
  return t;
}

RubricSnapshot snapshot_of(const Node& n) {
  static constexpr std::array<std::string_view, 2> keys = {"statuses", "tiers"};
  const auto f = fields(n, "RubricSnapshot", keys);
  const Node& statuses = required(f, keys, 0, n);
  const Node& tiers = required(f, keys, 1, n);
  RubricSnapshot s;
  s.statuses = list_of(statuses, [](const Node& e) { return entry_of<StatusDef>(e, "StatusDef"); });
  s.tiers = list_of(tiers, tier_of);
  return s;
}

}  // namespace

std::string write_rubric_snapshot(const RubricSnapshot& snapshot) {
  nlohmann::ordered_json doc;
  doc["statuses"] = nlohmann::ordered_json::array();
  for (const StatusDef& s : snapshot.statuses) doc["statuses"].push_back(entry_json(s));
  doc["tiers"] = nlohmann::ordered_json::array();
  for (const RubricTierSnapshot& t : snapshot.tiers) {
    nlohmann::ordered_json tier;
    tier["tier_name"] = t.tier_name;
    tier["description"] = t.description ? nlohmann::ordered_json(*t.description) : nlohmann::ordered_json();
    tier["closed_vocabulary"] = t.closed_vocabulary;
    tier["vocab"] = nlohmann::ordered_json::array();
    for (const VocabEntry& e : t.vocab) tier["vocab"].push_back(entry_json(e));
    doc["tiers"].push_back(std::move(tier));
  }
  return base::json_text(doc);
}

RubricSnapshot read_rubric_snapshot(std::string_view json) {
  Node root;
  std::string syntax_error;
  if (!base::parse_json_tree(json, root, syntax_error))
    throw EngineError::corpus(fmt::format("rubric snapshot parse: {}", syntax_error));
  try {
    return snapshot_of(root);
  } catch (const Refusal& r) {
    throw EngineError::corpus("rubric snapshot parse: " + located(json, r));
  }
}

}  // namespace vonel::corpus
