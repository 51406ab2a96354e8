/*
 * Writes texts in a double-quoted, escaped notation and reads one such text back. quoted works on
 * whole code points, decoding each one and then choosing a short escape, a hexadecimal escape or
 * the character itself; its optional and list forms build on that. unquoted walks bytes instead,
 * since only quotes and backslashes matter to it, and gives none at the first malformed escape.
 */
#include "base/text.hpp"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <iterator>
#include <system_error>

namespace vonel::base {

namespace {

struct Range {
  uint32_t lo, hi;
};
constexpr Range kEscapeRanges[] = {
#include "base/escape_ranges.inc"
};

// Needs the ranges sorted by lo and not overlapping, both ends included. The search finds the
// first range starting after cp, so only the one before it can hold cp; with none before, cp lies
// below them all.
bool must_escape(uint32_t cp) {
  auto it = std::upper_bound(std::begin(kEscapeRanges), std::end(kEscapeRanges), cp,
                             [](uint32_t v, const Range& r) { return v < r.lo; });
  if (it == std::begin(kEscapeRanges)) return false;
  --it;
  return cp <= it->hi;
}

}  // namespace

std::string quoted(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  size_t i = 0;
  while (i < text.size()) {
    uint32_t cp;
    // The loop moves on only through decode_utf8, which has to advance i on ill-formed bytes as
    // well. Those bytes are lost: unquoted gives back U+FFFD in their place.
    if (!decode_utf8(text, i, cp)) cp = 0xFFFD;
    switch (cp) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      case 0: out += "\\0"; continue;
      default: break;
    }
    if (must_escape(cp)) {
      char buf[16];
      std::snprintf(buf, sizeof buf, "\\u{%x}", cp);
      out += buf;
    } else {
      append_utf8(out, cp);
    }
  }
  out.push_back('"');
  return out;
}

std::string quoted(const std::optional<std::string>& text) {
  if (!text) return "None";
  return "Some(" + quoted(std::string_view(*text)) + ")";
}

std::string quoted(const std::vector<std::string>& texts) {
  std::string out = "[";
  for (size_t i = 0; i < texts.size(); ++i) {
    if (i) out += ", ";
    out += quoted(std::string_view(texts[i]));
  }
  out += "]";
  return out;
}

std::optional<std::string> unquoted(std::string_view s) {
  if (s.size() < 2 || s.front() != '"' || s.back() != '"') return std::nullopt;
  s = s.substr(1, s.size() - 2);
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '"') return std::nullopt;  // an unescaped quote inside: not one quoted text
    if (c != '\\') {
      out.push_back(c);
      continue;
    }
    // A backslash in last place means the closing quote was itself escaped, as in "abc\", so the
    // text never ended.
    if (++i == s.size()) return std::nullopt;
    switch (s[i]) {
      case '\\': out.push_back('\\'); break;
      case '"': out.push_back('"'); break;
      case '\'': out.push_back('\''); break;
      case 'n': out.push_back('\n'); break;
      case 'r': out.push_back('\r'); break;
      case 't': out.push_back('\t'); break;
      case '0': out.push_back('\0'); break;
      case 'u': {
        size_t close = s.find('}', i);
        if (i + 1 >= s.size() || s[i + 1] != '{' || close == std::string_view::npos) return std::nullopt;
        std::string_view digits = s.substr(i + 2, close - i - 2);
        uint32_t cp = 0;
        auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), cp, 16);
        // The whole of the braces must be hexadecimal, so 7g is refused although 7 parses.
        // Surrogates are refused because UTF-8 cannot encode them.
        if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size() || cp > 0x10FFFF ||
            (cp >= 0xD800 && cp <= 0xDFFF))
          return std::nullopt;
        append_utf8(out, cp);
        i = close;
        break;
      }
      default: return std::nullopt;
    }
  }
  return out;
}

}  // namespace vonel::base
