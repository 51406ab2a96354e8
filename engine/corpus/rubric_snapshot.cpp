// The published rubric document, written and read through the JSON library. The reader builds
// its own small tree from the library's parse events, so that it can check the document record
// by record and say where a stored one goes wrong (the key, the line and the column), which the
// library's tree does not keep.
#include "corpus/rubric_snapshot.hpp"

#include <array>
#include <cstdint>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/json.hpp"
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

// A refusal, at the byte offset just past the character where it was found.
struct Refusal {
  std::string reason;
  size_t at;
};

[[noreturn]] void refuse(std::string reason, size_t at) { throw Refusal{std::move(reason), at}; }

using Node = base::JsonNode;

std::string describe(const Node& n) {
  switch (n.kind) {
    case Node::Null: return "null";
    case Node::Bool: return n.boolean ? "boolean `true`" : "boolean `false`";
    case Node::Int:
    case Node::BigInt: return "integer `" + n.text + "`";
    case Node::Float: return "floating point `" + n.text + "`";
    case Node::String: return "string " + fmtx::quoted(n.text);
    case Node::Array: return "sequence";
    case Node::Object: return "map";
  }
  return "value";
}

[[noreturn]] void invalid_type(const Node& n, std::string_view expected) {
  refuse(fmt::format("invalid type: {}, expected {}", describe(n), expected), n.end);
}

// The members of a record's object named in `keys` (in that order), each given at most once;
// null for a key that is absent. Other keys are skipped.
template <size_t N>
std::array<const Node*, N> fields(const Node& obj, std::string_view record, const std::array<std::string_view, N>& keys) {
  if (obj.kind != Node::Object) invalid_type(obj, fmt::format("struct {}", record));
  std::array<const Node*, N> out{};
  for (size_t m = 0; m < obj.members.size(); ++m)
    for (size_t k = 0; k < N; ++k)
      if (obj.members[m].first == keys[k]) {
        if (out[k]) refuse(fmt::format("duplicate field `{}`", keys[k]), obj.key_ends[m]);
        out[k] = &obj.members[m].second;
      }
  return out;
}

template <size_t N>
const Node& required(const std::array<const Node*, N>& f, const std::array<std::string_view, N>& keys, size_t k,
                     const Node& obj) {
  if (!f[k]) refuse(fmt::format("missing field `{}`", keys[k]), obj.end);
  return *f[k];
}

std::string text_of(const Node& n) {
  if (n.kind != Node::String) invalid_type(n, "a string");
  return n.text;
}

std::optional<std::string> optional_text_of(const Node* n) {
  if (!n || n->kind == Node::Null) return std::nullopt;
  return text_of(*n);
}

int64_t integer_of(const Node& n) {
  if (n.kind == Node::BigInt) refuse(fmt::format("invalid value: integer `{}`, expected i64", n.text), n.end);
  if (n.kind != Node::Int) invalid_type(n, "i64");
  return n.integer;
}

bool boolean_of(const Node& n) {
  if (n.kind != Node::Bool) invalid_type(n, "a boolean");
  return n.boolean;
}

template <class Read>
auto list_of(const Node& n, Read read) {
  if (n.kind != Node::Array) invalid_type(n, "a sequence");
  std::vector<decltype(read(n))> out;
  out.reserve(n.items.size());
  for (const Node& item : n.items) out.push_back(read(item));
  return out;
}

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
    size_t line = 1, line_start = 0;
    for (size_t i = 0; i < r.at && i < json.size(); ++i)
      if (json[i] == '\n') {
        ++line;
        line_start = i + 1;
      }
    throw EngineError::corpus(
        fmt::format("rubric snapshot parse: {} at line {} column {}", r.reason, line, r.at - line_start));
  }
}

}  // namespace vonel::corpus
