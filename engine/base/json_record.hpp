// Records read from a JSON tree (base/json_tree.hpp) field by field, the way our stored documents
// and manifests are checked: each member given at most once, the required ones present, each of
// the expected JSON type. A refusal names the byte offset where it was found, and `located` turns
// that into a line and column, so that the reader of a message can find the spot.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "base/json_tree.hpp"

namespace vonel::base::json_record {

using Node = JsonNode;

// A refusal, at the byte offset just past the character where it was found.
struct Refusal {
  std::string reason;
  size_t at;
};

[[noreturn]] void refuse(std::string reason, size_t at);

// What a value is, as refusals name it ("integer `5`", "string \"x\"", "map" ...).
std::string describe(const Node& n);

[[noreturn]] void invalid_type(const Node& n, std::string_view expected);

// "{reason} at line {} column {}", the position counted in `json`, the text that was parsed.
std::string located(std::string_view json, const Refusal& r);

// The members of a record's object named in `keys` (in that order), each given at most once;
// null for a key that is absent. Other keys are skipped.
template <size_t N>
std::array<const Node*, N> fields(const Node& obj, std::string_view record,
                                  const std::array<std::string_view, N>& keys) {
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

// The same for a record written either as an object or as an array of its N values in field
// order.
template <size_t N>
std::array<const Node*, N> fields_or_sequence(const Node& n, std::string_view record,
                                              const std::array<std::string_view, N>& keys) {
  if (n.kind != Node::Array) return fields(n, record, keys);
  if (n.items.size() != N)
    refuse(fmt::format("invalid length {}, expected struct {} with {} elements", n.items.size(), record, N),
           n.end);
  std::array<const Node*, N> out{};
  for (size_t k = 0; k < N; ++k) out[k] = &n.items[k];
  return out;
}

template <size_t N>
const Node& required(const std::array<const Node*, N>& f, const std::array<std::string_view, N>& keys, size_t k,
                     const Node& obj) {
  if (!f[k]) refuse(fmt::format("missing field `{}`", keys[k]), obj.end);
  return *f[k];
}

std::string text_of(const Node& n);
std::optional<std::string> optional_text_of(const Node* n);
int64_t integer_of(const Node& n);
// A number's value as a double (an integer converted, other digits read as written, so a number
// beyond the double range is infinite); none for a value that is no number.
std::optional<double> number_value(const Node& n);
bool boolean_of(const Node& n);

template <class Read>
auto list_of(const Node& n, Read read) {
  if (n.kind != Node::Array) invalid_type(n, "a sequence");
  std::vector<decltype(read(n))> out;
  out.reserve(n.items.size());
  for (const Node& item : n.items) out.push_back(read(item));
  return out;
}

}  // namespace vonel::base::json_record
