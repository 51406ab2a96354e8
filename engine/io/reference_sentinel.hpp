// The reference sentinel: the JSON object that carries a reference annotation's target (and its
// extra) inside an exported TextGrid or EAF label, and the tolerant scan that reads it back.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vonel::io {

struct ParsedReferenceSentinel {
  std::string target_kind;
  int64_t target_id = 0;
  std::optional<std::string> extra;
  bool operator==(const ParsedReferenceSentinel&) const = default;
};

// {"target_kind":"annotation","target_id":42} with ,"extra":<extra> before the closing brace
// when the extra is present and not empty. The extra is written as stored.
std::string build_reference_sentinel(std::string_view target_kind, int64_t target_id,
                                     const std::optional<std::string>& extra);

// Reads the three keys, each at its first occurrence; never fails. A JSON text is read as JSON
// (the kind unescaped, the id an integer, the extra any JSON value, kept as written); any other
// text is scanned tolerantly, key by key. Missing or unreadable values give kind "annotation", id 0 and
// no extra.
ParsedReferenceSentinel parse_reference_sentinel(const std::optional<std::string>& text);

}  // namespace vonel::io
