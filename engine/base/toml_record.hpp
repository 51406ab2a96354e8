// Records read from a TOML document field by field, the way our manifests are checked: keys
// matched exactly, unknown keys ignored, the required ones present, each value of the expected
// type and range. A record is a table, or an array of its values in field order (values missing
// at its end keep their defaults). The TOML twin of base/json_record.hpp; the document is read
// through base::parse_toml, so its nesting is bounded. Every fault, of the TOML text or of a
// record, is described in one form: "TOML parse error at line L, column C", the offending line
// with a caret under the column, and the reason.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <toml++/toml.h>

namespace vonel::base::toml_record {

using Node = toml::node;

// A refusal, at the place where it was found (line and column from 1; 0 for none).
struct Refusal {
  std::string reason;
  toml::source_position at;
};

// Refuses at the start of the node.
[[noreturn]] void refuse(const Node& at, std::string reason);

// What a value is, as refusals name it ("integer `5`", "string \"x\"", "floating point `1.0`",
// "map", "sequence" ...).
std::string describe(const Node& n);

// "invalid type: {describe(n)}, expected {expected}".
[[noreturn]] void invalid_type(const Node& n, std::string_view expected);

// The refusal's full description, its line taken from `text`, the document that was read.
std::string located(std::string_view text, const Refusal& r);

// The document's top-level table; a syntax fault (nesting past kMaxTomlDepth included) is thrown
// as a Refusal with the reader's own words.
toml::table parse_document(std::string_view text);

// `read` applied to the document's table; none when the text is no TOML or `read` refuses, with
// the fault's description in `error`.
template <class Read>
auto read_document(std::string_view text, Read read, std::string& error)
    -> std::optional<decltype(read(std::declval<const toml::table&>()))> {
  try {
    return read(parse_document(text));
  } catch (const Refusal& r) {
    error = located(text, r);
    return std::nullopt;
  }
}

// The fields of one record, found by key in a table or by position in an array; `keys` lists
// them in field order. An array longer than the record, or a value that is neither, is refused
// as not being a "struct {record}".
class Fields {
 public:
  Fields(const Node& n, std::string_view record, std::span<const std::string_view> keys);
  // Field i, or null when it is absent.
  const Node* get(size_t i) const;
  // Refuses "missing field `{key}`" (at the document's start) when field i is absent.
  void require(size_t i) const;

 private:
  const Node& node_;
  std::span<const std::string_view> keys_;
};

std::string text_of(const Node& n);                  // expected "a string"
std::optional<std::string> optional_text_of(const Node* n);  // text_of(*n), none when absent
std::vector<std::string> texts_of(const Node& n);    // expected "a sequence" of strings
bool boolean_of(const Node& n);                      // expected "a boolean"

// An integer that fits Int; `type` names Int in refusals ("u32", "i32", "usize" ...). A float is
// an invalid type, an integer outside Int's range an invalid value.
template <class Int>
Int integer_of(const Node& n, std::string_view type) {
  if (!n.is_integer()) invalid_type(n, type);
  const int64_t v = *n.value_exact<int64_t>();
  const bool fits = std::is_signed_v<Int>
                        ? (v >= static_cast<int64_t>(std::numeric_limits<Int>::min()) &&
                           v <= static_cast<int64_t>(std::numeric_limits<Int>::max()))
                        : (v >= 0 && static_cast<uint64_t>(v) <= std::numeric_limits<Int>::max());
  if (!fits) refuse(n, fmt::format("invalid value: integer `{}`, expected {}", v, type));
  return static_cast<Int>(v);
}

}  // namespace vonel::base::toml_record
