#include "corpus/reference_sentinel.hpp"

#include <charconv>

#include <nlohmann/json.hpp>

namespace vonel::corpus {

namespace {

bool is_white_space(uint32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
         cp == 0x205F || cp == 0x3000;
}

// Position of the first character at or after `i` that is not white space.
size_t skip_white_space(std::string_view s, size_t i) {
  while (i < s.size()) {
    auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    uint32_t cp;
    size_t len;
    if (b(i) < 0x80) {
      cp = b(i), len = 1;
    } else if ((b(i) & 0xE0) == 0xC0 && i + 1 < s.size()) {
      cp = ((b(i) & 0x1Fu) << 6) | (b(i + 1) & 0x3Fu), len = 2;
    } else if ((b(i) & 0xF0) == 0xE0 && i + 2 < s.size()) {
      cp = ((b(i) & 0x0Fu) << 12) | ((b(i + 1) & 0x3Fu) << 6) | (b(i + 2) & 0x3Fu), len = 3;
    } else {
      return i;  // no white space lies outside the first three UTF-8 lengths
    }
    if (!is_white_space(cp)) return i;
    i += len;
  }
  return i;
}

// Position just behind the value's key and the white space after it, or npos.
size_t value_start(std::string_view s, std::string_view key) {
  size_t at = s.find(key);
  return at == std::string_view::npos ? at : skip_white_space(s, at + key.size());
}

}  // namespace

std::string build_reference_sentinel(std::string_view target_kind, int64_t target_id,
                                     const std::optional<std::string>& extra) {
  std::string out = "{\"target_kind\":";
  // JSON string quoting; the stored kinds are plain lower-case words, written unchanged.
  out += nlohmann::json(target_kind).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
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
