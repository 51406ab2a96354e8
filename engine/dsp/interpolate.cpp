/*
 * Evaluates a signal at fractional positions from tables that depend on the depth alone. set_depth
 * must have given a nonzero depth before a fractional read, since weights and at take every tap
 * from its tables. Both const readers share the same unscaled weight and divide by its sum.
 */
#include "dsp/interpolate.hpp"

#include <cmath>
#include <numbers>

namespace vonel::dsp {

void WindowedSinc::set_depth(size_t depth) {
  if (depth == depth_) return;
  depth_ = depth;
  const size_t n = 2 * depth;
  offset_.resize(n);
  sign_.resize(n);
  cos_.resize(n);
  sin_.resize(n);
  for (size_t i = 0; i < n; ++i) {
    const double k = static_cast<double>(i) + 1.0 - static_cast<double>(depth);
    offset_[i] = k;
    // Has the parity of k without taking the remainder of a negative number: depth 3, i = 0 gives
    // k = -2 and 2 % 2 = 0, so +1.
    sign_[i] = (depth - 1 + i) % 2 == 0 ? 1.0 : -1.0;  // (-1)^k
    const double angle = std::numbers::pi * k / static_cast<double>(depth);
    cos_[i] = std::cos(angle);
    sin_[i] = std::sin(angle);
  }
}

void WindowedSinc::weights(double f, double* h) const {
  const size_t n = 2 * depth_;
  const double d = static_cast<double>(depth_);
  const double cf = std::cos(std::numbers::pi * f / d);
  const double sf = std::sin(std::numbers::pi * f / d);
  double total = 0.0;
  for (size_t i = 0; i < n; ++i) {
    h[i] = weight(i, f, cf, sf);
    total += h[i];
  }
  for (size_t i = 0; i < n; ++i) h[i] /= total;
}

double WindowedSinc::at(std::span<const float> x, double position) const {
  const double whole = std::floor(position);
  const double f = position - whole;
  const auto i0 = static_cast<std::ptrdiff_t>(whole);
  // At f = 0 the tap k = 0 would divide by zero in weight.
  if (f == 0.0) return static_cast<double>(x[static_cast<size_t>(i0)]);
  const double d = static_cast<double>(depth_);
  const double cf = std::cos(std::numbers::pi * f / d);
  const double sf = std::sin(std::numbers::pi * f / d);
  const auto n = static_cast<std::ptrdiff_t>(x.size());
  const auto first = i0 + 1 - static_cast<std::ptrdiff_t>(depth_);
  double sum = 0.0, total = 0.0;
  for (size_t i = 0; i < 2 * depth_; ++i) {
    const std::ptrdiff_t k = first + static_cast<std::ptrdiff_t>(i);
    // Skipped taps stay out of total as well, so a constant still reads as itself near the ends:
    // depth 4 at position 1.5 spans k = -2 .. 5 and drops -2 and -1.
    if (k < 0 || k >= n) continue;
    const double h = weight(i, f, cf, sf);
    sum += h * static_cast<double>(x[static_cast<size_t>(k)]);
    total += h;
  }
  return sum / total;
}

}  // namespace vonel::dsp
