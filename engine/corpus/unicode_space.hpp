// Unicode white space (the White_Space property) in UTF-8 text: what name trimming and the replay
// script's parameter scan skip.
#pragma once

#include <cstddef>
#include <string_view>

namespace vonel::corpus {

// The byte length of the white-space character that starts at s[i], or 0 when there is none.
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

// `s` without leading and trailing white space.
inline std::string_view trim_unicode_space(std::string_view s) {
  size_t begin = 0;
  while (begin < s.size()) {
    const size_t n = unicode_space_at(s, begin);
    if (!n) break;
    begin += n;
  }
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

}  // namespace vonel::corpus
