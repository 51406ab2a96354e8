// UTF-8: validation, decoding one character at a time, lossy repair, encoding, and the Unicode
// white space that name trimming and the tolerant scans skip. Every folder that looks at the
// characters of a text rather than its bytes goes through these.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vonel::base {

// Decodes the character at text[i] into `cp` and advances `i` past it. On an ill-formed
// sequence it returns false and advances past its maximal subpart (the longest start of a
// well-formed sequence, at least one byte), so that each such subpart counts as one U+FFFD, as
// Python's and Rust's decoders count them. Requires i < text.size().
bool decode_utf8(std::string_view text, size_t& i, uint32_t& cp);

// True when `bytes` is well-formed UTF-8 (no overlong forms, surrogates or code points past
// U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// Appends the UTF-8 encoding of one code point.
void append_utf8(std::string& out, uint32_t code_point);

// Lossy UTF-8 decoding: every ill-formed sequence becomes U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// The longest start of `s` of at most `max_bytes` bytes that ends at a character boundary (a
// file name cut to fit the usual 255-byte limit, say; some file systems take only UTF-8 names).
inline std::string_view utf8_prefix(std::string_view s, size_t max_bytes) {
  if (s.size() <= max_bytes) return s;
  size_t cut = max_bytes;
  while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) --cut;
  return s.substr(0, cut);
}

// The byte length of the Unicode white-space character (the White_Space property) that starts
// at s[i], or 0 when there is none.
inline size_t unicode_space_at(std::string_view s, size_t i) {
  auto b = [&](size_t k) -> unsigned { return k < s.size() ? static_cast<unsigned char>(s[k]) : 0u; };
  const unsigned c = b(i);
  if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
  if (c == 0xC2 && (b(i + 1) == 0x85 || b(i + 1) == 0xA0)) return 2;  // U+0085, U+00A0
  if (c == 0xE1 && b(i + 1) == 0x9A && b(i + 2) == 0x80) return 3;     // U+1680
  if (c == 0xE2 && b(i + 1) == 0x80) {
    const unsigned t = b(i + 2);
    if ((t >= 0x80 && t <= 0x8A) || t == 0xA8 || t == 0xA9 || t == 0xAF) return 3;  // U+2000..U+200A, U+2028, U+2029, U+202F
  }
  if (c == 0xE2 && b(i + 1) == 0x81 && b(i + 2) == 0x9F) return 3;  // U+205F
  if (c == 0xE3 && b(i + 1) == 0x80 && b(i + 2) == 0x80) return 3;  // U+3000
  return 0;
}

// The position of the first character at or after `i` that is not white space.
inline size_t skip_unicode_space(std::string_view s, size_t i) {
  while (i < s.size()) {
    const size_t n = unicode_space_at(s, i);
    if (!n) break;
    i += n;
  }
  return i;
}

// `s` without leading and trailing white space.
inline std::string_view trim_unicode_space(std::string_view s) {
  const size_t begin = skip_unicode_space(s, 0);
  size_t end = begin;  // just past the last character that is not white space
  for (size_t i = begin; i < s.size();) {
    if (const size_t n = unicode_space_at(s, i)) {
      i += n;
    } else {
      ++i;
      while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) ++i;
      end = i;
    }
  }
  return s.substr(begin, end - begin);
}

}  // namespace vonel::base
