// The operand texts of a failed assertion, in the notation of base/text.hpp.
#pragma once

#include <string>
#include <string_view>
#include <type_traits>

#include "base/number_text.hpp"
#include "base/text.hpp"

namespace vonel {

// Branch order matters: floats and bools would also compile with std::to_string, but would print
// six fixed decimals and 1 or 0.
template <class T>
std::string assert_value_text(const T& v) {
  if constexpr (std::is_floating_point_v<T>) {
    return base::shortest(v);
  } else if constexpr (std::is_convertible_v<T, std::string_view>) {
    return base::quoted(std::string_view(v));
  } else if constexpr (std::is_same_v<T, bool>) {
    return v ? "true" : "false";
  } else {
    return std::to_string(v);
  }
}

// The labels are padded so that both values start in the same column.
template <class L, class R>
std::string format_assert_eq(const L& l, const R& r) {
  return "assertion `left == right` failed\n  left: " + assert_value_text(l) +
         "\n right: " + assert_value_text(r);
}

}  // namespace vonel
