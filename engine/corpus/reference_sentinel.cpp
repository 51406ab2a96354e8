#include "corpus/reference_sentinel.hpp"

#include <charconv>
#include <cstdint>
#include <utility>

#include "base/json.hpp"
#include "base/utf8.hpp"

namespace vonel::corpus {

namespace {

// Position just behind the value's key and the white space after it, or npos.
size_t value_start(std::string_view s, std::string_view key) {
  size_t at = s.find(key);
  return at == std::string_view::npos ? at : base::skip_unicode_space(s, at + key.size());
}

bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
size_t skip_json_space(std::string_view s, size_t i) {
  while (i < s.size() && is_json_space(s[i])) ++i;
  return i;
}
// Index just behind the JSON string that opens at s[i].
size_t skip_json_string(std::string_view s, size_t i) {
  for (++i; i < s.size() && s[i] != '"'; ++i)
    if (s[i] == '\\') ++i;
  return i + 1;
}
// Index just behind the JSON value that starts at s[i], in a text known to be JSON.
size_t skip_json_value(std::string_view s, size_t i) {
  if (s[i] == '"') return skip_json_string(s, i);
  if (s[i] == '{' || s[i] == '[') {
    int64_t depth = 0;
    while (i < s.size()) {
      char c = s[i];
      if (c == '"') {
        i = skip_json_string(s, i);
        continue;
      }
      if (c == '{' || c == '[') ++depth;
      if ((c == '}' || c == ']') && --depth == 0) return i + 1;
      ++i;
    }
    return i;
  }
  while (i < s.size() && s[i] != ',' && s[i] != '}' && s[i] != ']' && !is_json_space(s[i])) ++i;
  return i;
}

// A sentinel that is JSON: the members of its top-level object, each key at its first
// occurrence. The extra is kept as the text it was written as, so that it round-trips unchanged.
ParsedReferenceSentinel read_json_sentinel(std::string_view s) {
  ParsedReferenceSentinel out{"annotation", 0, std::nullopt};
  size_t i = skip_json_space(s, 0);
  if (s[i] != '{') return out;
  bool seen_kind = false, seen_id = false, seen_extra = false;
  i = skip_json_space(s, i + 1);
  while (i < s.size() && s[i] == '"') {
    const size_t key_end = skip_json_string(s, i);
    const std::string key = nlohmann::json::parse(s.substr(i, key_end - i)).get<std::string>();
    const size_t value_at = skip_json_space(s, skip_json_space(s, key_end) + 1);  // behind ':'
    const size_t value_end = skip_json_value(s, value_at);
    const std::string_view value = s.substr(value_at, value_end - value_at);
    if (key == "target_kind" && !std::exchange(seen_kind, true)) {
      nlohmann::json v = nlohmann::json::parse(value);
      if (v.is_string()) out.target_kind = v.get<std::string>();
    } else if (key == "target_id" && !std::exchange(seen_id, true)) {
      nlohmann::json v = nlohmann::json::parse(value);
      if (v.is_number_integer() && (!v.is_number_unsigned() || v.get<uint64_t>() <= INT64_MAX))
        out.target_id = v.get<int64_t>();
    } else if (key == "extra" && !std::exchange(seen_extra, true)) {
      if (value.starts_with('{')) out.extra = std::string(value);
    }
    i = skip_json_space(s, value_end);
    if (i < s.size() && s[i] == ',') i = skip_json_space(s, i + 1);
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
  return base::is_json(s) ? read_json_sentinel(s) : scan_sentinel(s);
}

}  // namespace vonel::corpus
