#include "corpus/reference_sentinel.hpp"

#include <charconv>

#include "base/json.hpp"
#include "base/utf8.hpp"

namespace vonel::corpus {

namespace {

// Position just behind the value's key and the white space after it, or npos.
size_t value_start(std::string_view s, std::string_view key) {
  size_t at = s.find(key);
  return at == std::string_view::npos ? at : base::skip_unicode_space(s, at + key.size());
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
  ParsedReferenceSentinel out{"annotation", 0, std::nullopt};
  if (!text) return out;
  std::string_view s = *text;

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

}  // namespace vonel::corpus
