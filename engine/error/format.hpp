// Text forms shared by engine messages and Python reprs: quoted text ("{:?}"), shortest
// round-trip floats ("{}"), fixed decimals ("{:.3}").
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vonel::fmtx {

// The quoted form: "...", with \" \\ \n \r \t \0 escapes and \u{hex} for every other control
// character, non-printable character or combining mark. Invalid UTF-8 bytes become U+FFFD.
std::string quoted(std::string_view text);
inline std::string quoted(const std::string& text) { return quoted(std::string_view(text)); }
inline std::string quoted(const char* text) { return quoted(std::string_view(text)); }
// None, or Some("...").
std::string quoted(const std::optional<std::string>& text);
// ["a", "b"], or [].
std::string quoted(const std::vector<std::string>& texts);

// The text that quoted() wrote, read back (escapes undone); none when `text` is not one such
// quoted form.
std::optional<std::string> unquoted(std::string_view text);

// Shortest decimal text that reads back to the same value at the value's own width, written
// positionally (no exponent), integral values without a fractional part; NaN, inf, -inf.
std::string shortest(double value);
std::string shortest(float value);

// Exactly `decimals` digits after the point, correctly rounded from the exact binary value.
std::string fixed(double value, int decimals);

// Appends the UTF-8 encoding of one code point.
void append_utf8(std::string& out, uint32_t code_point);

// Lossy UTF-8 decoding: invalid sequences become U+FFFD.
std::string utf8_lossy(std::string_view bytes);

}  // namespace vonel::fmtx

namespace vonel {

template <class T>
std::string assert_value_text(const T& v) {
  if constexpr (std::is_floating_point_v<T>) {
    return fmtx::shortest(v);
  } else if constexpr (std::is_convertible_v<T, std::string_view>) {
    return fmtx::quoted(std::string_view(v));
  } else if constexpr (std::is_same_v<T, bool>) {
    return v ? "true" : "false";
  } else {
    return std::to_string(v);
  }
}

template <class L, class R>
std::string format_assert_eq(const L& l, const R& r) {
  return "assertion `left == right` failed\n  left: " + assert_value_text(l) +
         "\n right: " + assert_value_text(r);
}

}  // namespace vonel
