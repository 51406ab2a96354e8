// The numeric helpers every folder shares: the one float-to-integer conversion, rounding to a
// count, and comparisons that treat NaN the same way everywhere.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <type_traits>

namespace vonel::base {

// Float-to-integer conversion that saturates at the type's bounds and maps NaN to 0
// (the one conversion used wherever a float becomes a count or an index).
template <class I, class F>
constexpr I saturating_cast(F v) {
  static_assert(std::is_integral_v<I> && std::is_floating_point_v<F>);
  if (std::isnan(v)) return 0;
  if (v <= static_cast<F>(std::numeric_limits<I>::min())) return std::numeric_limits<I>::min();
  if (v >= static_cast<F>(std::numeric_limits<I>::max())) return std::numeric_limits<I>::max();
  return static_cast<I>(v);
}

// Rounds half away from zero, then saturates (NaN gives 0): frame and hop lengths in samples
// from seconds times the sample rate.
template <class I = size_t, class F>
constexpr I round_to(F v) {
  return saturating_cast<I>(std::round(v));
}

// Maximum that ignores NaN operands (NaN only when both are NaN).
template <class F>
constexpr F nan_max(F a, F b) {
  return std::fmax(a, b);
}
template <class F>
constexpr F nan_min(F a, F b) {
  return std::fmin(a, b);
}
// Clamps into [lo, hi]; NaN stays NaN.
template <class F>
constexpr F clamp(F v, F lo, F hi) {
  return v < lo ? lo : (v > hi ? hi : v);
}

}  // namespace vonel::base
