#include "io/reference_sentinel.hpp"

#include <charconv>
#include <cstdint>
#include <utility>

#include "base/json.hpp"
#include "base/json_tree.hpp"
#include "base/utf8.hpp"

namespace vonel::io {

namespace {

// Position just behind the value's key and the white space after it, or npos.
size_t value_start(std::string_view s, std::string_view key) {
  size_t at = s.find(key);
  return at == std::string_view::npos ? at : base::skip_unicode_space(s, at + key.size());
}

// A sentinel that is JSON: the members of its top-level object, each key at its first
// occurrence. The extra is kept as the text it was written as, so that it round-trips unchanged.
ParsedReferenceSentinel read_json_sentinel(std::string_view s, const base::JsonNode& root) {
  ParsedReferenceSentinel out{"annotation", 0, std::nullopt};
  if (root.kind != base::JsonNode::Object) return out;
  bool seen_kind = false, seen_id = false, seen_extra = false;
  for (size_t m = 0; m < root.members.size(); ++m) {
    const auto& [key, value] = root.members[m];
    if (key == "target_kind" && !std::exchange(seen_kind, true)) {
      if (value.kind == base::JsonNode::String) out.target_kind = value.text;
    } else if (key == "target_id" && !std::exchange(seen_id, true)) {
      if (value.kind == base::JsonNode::Int) out.target_id = value.integer;
    } else if (key == "extra" && !std::exchange(seen_extra, true)) {
      // The value, of whatever kind, starts behind the key, the colon and the JSON white space
      // around it.
      size_t at = s.find_first_not_of(" \t\n\r", root.key_ends[m]);
      at = s.find_first_not_of(" \t\n\r", at + 1);
      out.extra = std::string(s.substr(at, value.end - at));
    }
  }
  return out;
}

// The fallback for a text that is not JSON: each key is looked up as its first occurrence
// anywhere in the text, and braces are counted to find the end of the extra.
ParsedReferenceSentinel scan_sentinel(std::string_view s) {
  ParsedReferenceSentinel out{"annotation", 0, std::nullopt};

  size_t i = value_start(s, "\"target_kind\":");
  if (i < s.size() && s[i] == '"') {
    size_t close = s.find('"', i + 1);
    if (close != std::string_view::npos) out.target_kind = std::string(s.substr(i + 1, close - i - 1));
  }

  i = value_start(s, "\"target_id\":");
  if (i != std::string_view::npos) {
    size_t j = i;
    while (j < s.size() && (s[j] == '-' || (s[j] >= '0' && s[j] <= '9'))) ++j;
    int64_t id = 0;
    auto res = std::from_chars(s.data() + i, s.data() + j, id);
    if (j > i && res.ec == std::errc() && res.ptr == s.data() + j) out.target_id = id;
  }

  i = value_start(s, "\"extra\":");
  if (i < s.size() && s[i] == '{') {
    int64_t depth = 0;
    for (size_t j = i; j < s.size(); ++j) {
      if (s[j] == '{') ++depth;
      if (s[j] == '}' && --depth == 0) {
        out.extra = std::string(s.substr(i, j - i + 1));
        break;
      }
    }
  }
  return out;
}

}  // namespace

std::string build_reference_sentinel(std::string_view target_kind, int64_t target_id,
                                     const std::optional<std::string>& extra) {
  std::string out = "{\"target_kind\":";
  // JSON string quoting; the stored kinds are plain lower-case words, written unchanged.
  out += base::json_string(target_kind);
  out += ",\"target_id\":";
  out += std::to_string(target_id);
  // An empty extra would leave `"extra":}`, which is not JSON; it carries nothing, so it is left
  // out like an absent one.
  if (extra && !extra->empty()) {
    out += ",\"extra\":";
    out += *extra;
  }
  out.push_back('}');
  return out;
}

ParsedReferenceSentinel parse_reference_sentinel(const std::optional<std::string>& text) {
  if (!text) return {"annotation", 0, std::nullopt};
  std::string_view s = *text;
  base::JsonNode root;
  std::string not_json;
  return base::parse_json_tree(s, root, not_json) ? read_json_sentinel(s, root) : scan_sentinel(s);
}

}  // namespace vonel::io
