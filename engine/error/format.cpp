/*
 * Renders strings and numbers as message text, and reads a quoted string back. Text output runs
 * through one decoder, next_code_point: quoted escapes what it yields, while utf8_lossy keeps the
 * good bytes, and both put U+FFFD where it fails. Numbers go through to_chars in scientific form
 * and are then laid out without an exponent. unquoted reverses quoted for valid UTF-8; bytes
 * already replaced by U+FFFD cannot be recovered. The functions share no mutable state, so calls
 * may come in any order.
 */
#include "error/format.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <system_error>

namespace vonel::fmtx {

namespace {

// Both ends are inclusive.
struct Range {
  uint32_t lo, hi;
};
constexpr Range kEscapeRanges[] = {
#include "error/escape_ranges.inc"
};

bool must_escape(uint32_t cp) {
  // The search needs the table sorted by lo and free of overlaps: upper_bound finds the first
  // range starting above cp, so only the one before it can contain cp.
  auto it = std::upper_bound(std::begin(kEscapeRanges), std::end(kEscapeRanges), cp,
                             [](uint32_t v, const Range& r) { return v < r.lo; });
  if (it == std::begin(kEscapeRanges)) return false;
  --it;
  return cp <= it->hi;
}

// Decodes one code point at text[i] and advances past it. On an invalid sequence it returns false
// and advances past its maximal subpart (the longest start of a well-formed sequence, at least one
// byte), so that each such subpart becomes one U+FFFD, as Python's and Rust's decoders count them.
bool next_code_point(std::string_view text, size_t& i, uint32_t& cp) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char c = b(i);
  if (c < 0x80) {
    cp = c;
    i += 1;
    return true;
  }
  size_t len;
  unsigned char lo = 0x80, hi = 0xBF;  // the range of the second byte; later ones are 80..BF
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2, cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3, cp = c & 0x0F;
    if (c == 0xE0) lo = 0xA0;  // no overlong forms
    if (c == 0xED) hi = 0x9F;  // no surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4, cp = c & 0x07;
    if (c == 0xF0) lo = 0x90;  // no overlong forms
    if (c == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
  } else {
    // A stray continuation byte (80..BF), C0, C1 or F5..FF can start nothing, so it is skipped
    // alone.
    i += 1;
    return false;
  }
  size_t k = 1;
  // Stops at the end of the text too, so a cut-off sequence leaves k below len and counts as
  // invalid.
  for (; k < len && i + k < text.size(); ++k) {
    const unsigned char t = b(i + k);
    // The offending byte is not consumed, as it may start the next character: E2 82 41 fails after
    // two bytes and 41 is then read as "A".
    if (t < lo || t > hi) break;
    cp = (cp << 6) | (t & 0x3F);
    lo = 0x80, hi = 0xBF;
  }
  i += k;
  return k == len;
}

// Positional rendering of a shortest-digits scientific text such as "-1.2345e-07".
std::string positional(const char* sci, size_t n) {
  std::string_view s(sci, n);
  std::string out;
  if (!s.empty() && s[0] == '-') {
    out.push_back('-');
    s.remove_prefix(1);
  }
  auto epos = s.find('e');
  std::string_view mant = s.substr(0, epos);
  int exp = 0;
  if (epos != std::string_view::npos) {
    // from_chars accepts a minus sign but no plus, so the plus of "e+20" is stepped over.
    std::from_chars(s.data() + epos + 1 + (s[epos + 1] == '+' ? 1 : 0), s.data() + s.size(), exp);
  }
  std::string digits;
  for (char c : mant)
    if (c != '.') digits.push_back(c);
  // value = 0.d1d2d3... * 10^(exp+1)
  int point = exp + 1;  // digits before the decimal point
  // "1.2345e-07" has exp -7 and point -6: "0.", six zeros, then 12345 gives 0.00000012345.
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<size_t>(-point), '0');
    out += digits;
  } else if (static_cast<size_t>(point) >= digits.size()) {
    out += digits;
    // "1.5e+20" has point 21 and two digits, so 19 zeros follow "15".
    out.append(static_cast<size_t>(point) - digits.size(), '0');
  } else {
    out += digits.substr(0, static_cast<size_t>(point));
    out.push_back('.');
    out += digits.substr(static_cast<size_t>(point));
  }
  return out;
}

template <class F>
std::string shortest_impl(F value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  // Negative zero compares equal to zero, so the sign has to come from signbit.
  if (value == 0) return std::signbit(value) ? "-0" : "0";
  char buf[64];
  // Without a precision to_chars writes the fewest digits that read back as the same value of type
  // F, which fits well within the buffer. It adds no terminating null, hence the explicit length.
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  return positional(buf, static_cast<size_t>(res.ptr - buf));
}

}  // namespace

// Encodes without checking: the caller must pass a scalar value, no surrogate and nothing above
// 0x10FFFF. U+20AC becomes E2 82 AC.
void append_utf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::string quoted(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  size_t i = 0;
  while (i < text.size()) {
    uint32_t cp;
    // A failed decode may leave cp half built, so it is overwritten before use; i has already
    // moved on, so the loop still ends.
    if (!next_code_point(text, i, cp)) cp = 0xFFFD;
    switch (cp) {
      // The continue statements resume the while loop, so these characters take their short escape
      // and never reach the range table.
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

// The wrapper keeps an absent text apart from a present one that reads None, which shows as
// Some("None").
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

std::string shortest(double value) { return shortest_impl(value); }
// Kept separate from the double overload so that digits are chosen at float width: 0.1f gives 0.1,
// not 0.10000000149011612.
std::string shortest(float value) { return shortest_impl(value); }

std::string fixed(double value, int decimals) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  // The first call only measures; the second writes into a string of that size, its null landing
  // on the string's own terminator.
  int n = std::snprintf(nullptr, 0, "%.*f", decimals, value);
  std::string out(static_cast<size_t>(n), '\0');
  std::snprintf(out.data(), out.size() + 1, "%.*f", decimals, value);
  return out;
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  // Only a starting size: one bad byte grows to the three bytes of U+FFFD.
  out.reserve(bytes.size());
  size_t i = 0;
  while (i < bytes.size()) {
    size_t start = i;
    uint32_t cp;
    if (next_code_point(bytes, i, cp)) {
      out.append(bytes.substr(start, i - start));
    } else {
      append_utf8(out, 0xFFFD);
    }
  }
  return out;
}

// Returns nullopt for anything that is not exactly one quoted text. Also accepts \', which quoted
// never writes. Unescaped bytes are copied without a UTF-8 check.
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
    // A backslash at the very end has nothing to escape, as when the closing quote was itself
    // escaped.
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
        // from_chars stops quietly at the first non-hex character, so end must reach the end of
        // the digits. Surrogates and values above 0x10FFFF are refused here because append_utf8
        // does not check.
        if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size() || cp > 0x10FFFF ||
            (cp >= 0xD800 && cp <= 0xDFFF))
          return std::nullopt;
        append_utf8(out, cp);
        // The loop's own increment then steps past the closing brace.
        i = close;
        break;
      }
      default: return std::nullopt;
    }
  }
  return out;
}

}  // namespace vonel::fmtx
