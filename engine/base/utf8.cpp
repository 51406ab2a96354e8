/*
 * Decodes, checks, repairs and encodes UTF-8. decode_utf8 holds the rules for well-formed
 * sequences, and both is_valid_utf8 and utf8_lossy step through their input with it, relying on it
 * to move the index forward even on failure.
 */
#include "base/utf8.hpp"

#include <cstring>

namespace vonel::base {

bool decode_utf8(std::string_view text, size_t& i, uint32_t& cp) {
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
    // A stray continuation byte, C0 or C1 (overlong only) or F5 and above can start no character.
    i += 1;
    return false;
  }
  size_t k = 1;
  // E2 82 AC builds up as 0x2, 0x82, 0x20AC. A byte out of range is not consumed: in E2 82 41 the
  // index moves by two, and the 41 is decoded next as a letter.
  for (; k < len && i + k < text.size(); ++k) {
    const unsigned char t = b(i + k);
    if (t < lo || t > hi) break;
    cp = (cp << 6) | (t & 0x3F);
    // The narrowed range applies to the second byte alone.
    lo = 0x80, hi = 0xBF;
  }
  i += k;
  return k == len;
}

bool is_valid_utf8(std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const size_t n = bytes.size();
  size_t i = 0;
  while (i < n) {
    // ASCII runs are the common case: check eight bytes at a time.
    while (i + 8 <= n) {
      uint64_t word;
      std::memcpy(&word, p + i, 8);
      // The mask picks the top bit of each byte, so the test does not depend on byte order.
      if (word & 0x8080808080808080ull) break;
      i += 8;
    }
    if (i == n) break;
    // Reached for the last few bytes, or for ASCII ahead of a longer character in the same eight.
    if (p[i] < 0x80) {
      ++i;
      continue;
    }
    uint32_t cp;
    if (!decode_utf8(bytes, i, cp)) return false;
  }
  return true;
}

// Chooses the shortest form by range: U+00E9 becomes C3 A9.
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

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  size_t i = 0;
  while (i < bytes.size()) {
    size_t start = i;
    uint32_t cp;
    if (decode_utf8(bytes, i, cp)) {
      // Well-formed bytes are copied as they stand, with no need to encode cp again.
      out.append(bytes.substr(start, i - start));
    } else {
      append_utf8(out, 0xFFFD);
    }
  }
  return out;
}

}  // namespace vonel::base
