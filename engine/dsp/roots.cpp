#include "dsp/roots.hpp"

#include <cmath>

#include "error/error.hpp"

namespace vonel::dsp::roots {

namespace {

using Complex = std::complex<double>;

constexpr double kMachineEpsilon = 2.220446049250313e-16;
constexpr double kTolerance = 1e-10;  // the largest correction of a sweep that ends the search
// A few roundings of Horner's rule (relative to the evaluation's scale).
constexpr double kResidualFloor = 8 * kMachineEpsilon;
constexpr int kMaxSweeps = 200;
constexpr double kTwoPi = 6.283185307179586;

// Complex products and quotients written out: the library's forms go through the C99 Annex G
// helpers (infinity recovery), a call per operation in the innermost loop.
inline Complex mul(Complex a, Complex b) {
  return {a.real() * b.real() - a.imag() * b.imag(), a.real() * b.imag() + a.imag() * b.real()};
}
// a / b, scaled by the larger component of b so that the squares cannot overflow.
inline Complex div(Complex a, Complex b) {
  const double br = b.real(), bi = b.imag();
  if (std::fabs(br) >= std::fabs(bi)) {
    const double r = bi / br, d = br + bi * r;
    return {(a.real() + a.imag() * r) / d, (a.imag() - a.real() * r) / d};
  }
  const double r = br / bi, d = bi + br * r;
  return {(a.real() * r + a.imag()) / d, (a.imag() * r - a.real()) / d};
}
// Components this far inside the double range square and sum without overflow or underflow.
constexpr double kSquareSafeHigh = 1e150, kSquareSafeLow = 1e-150;
inline bool square_safe(double re, double im) {
  // std::fmax by hand (a NaN operand yields the other one): the library's is a call per use.
  const double a = std::fabs(re), b = std::fabs(im);
  const double m = a > b || b != b ? a : b;
  return m < kSquareSafeHigh && m > kSquareSafeLow;
}
// The largest square whose root rounds to at most kMachineEpsilon: m2 <= it exactly when
// sqrt(m2) <= kMachineEpsilon (the rounded root is monotone), without the root.
const double kNearSquare = [] {
  double x = kMachineEpsilon * kMachineEpsilon;
  while (std::sqrt(std::nextafter(x, 1.0)) <= kMachineEpsilon) x = std::nextafter(x, 1.0);
  return x;
}();
// |z| without overflow of the squares: the square root of the sum of squares where that is safe
// (within an ulp of the hypotenuse, and a fraction of its cost), the hypotenuse elsewhere.
inline double magnitude(Complex z) {
  const double re = z.real(), im = z.imag();
  return square_safe(re, im) ? std::sqrt(re * re + im * im) : std::hypot(re, im);
}

}  // namespace

bool RootFinder::find(std::span<const double> c, std::vector<Complex>& roots) {
  roots.clear();
  if (c.size() < 2) return false;
  const size_t n = c.size() - 1;
  const double lead = c[n];
  if (std::fabs(lead) < 1e-30) return false;  // a NaN one is searched, giving NaN roots

  double largest = 0.0;
  for (size_t k = 0; k < n; ++k) {
    const double m = std::fabs(c[k] / lead);
    if (m > largest) largest = m;  // NaN never compares greater
  }
  const double r = std::pow(largest, 1.0 / static_cast<double>(n));
  const double radius = r > 0.1 ? r : 0.1;  // 0.1 also when r is NaN

  roots.resize(n);
  for (size_t k = 0; k < n; ++k) {
    const double t = (static_cast<double>(k) + 0.5) * kTwoPi / static_cast<double>(n);
    roots[k] = {radius * std::cos(t), radius * std::sin(t)};
  }

  // A converged root is never moved again, and so stays converged: later sweeps skip it.
  converged_.assign(n, 0);
  for (int sweep = 0; sweep < kMaxSweeps; ++sweep) {
    snapshot_ = roots;
    double largest_correction = 0.0;
    for (size_t i = 0; i < n; ++i) {
      if (converged_[i]) continue;
      const Complex z = snapshot_[i];
      // p(z), p'(z) and the scale of p's evaluation, sum of |ck| |z|^k, by Horner's rule.
      const double r = magnitude(z);
      Complex p{c[n], 0.0}, dp{0.0, 0.0};
      double scale = std::fabs(c[n]);
      for (size_t k = n; k-- > 0;) {
        dp = mul(dp, z) + p;
        p = mul(p, z) + Complex{c[k], 0.0};
        scale = scale * r + std::fabs(c[k]);
      }
      // Converged once p(z) is lost in the rounding of its own evaluation. A fixed floor on
      // |p(z)| would stop far too early where p is small near its roots, as it is when many
      // roots lie inside the unit circle (an LPC polynomial): clustered roots came back wrong
      // in the third decimal.
      if (magnitude(p) <= kResidualFloor * scale && std::isfinite(scale)) {
        converged_[i] = 1;
        continue;
      }
      if (magnitude(dp) < kMachineEpsilon) {
        roots[i] = z + Complex{1e-6, 1e-6};
        continue;
      }
      Complex s{0.0, 0.0};
      for (size_t j = 0; j < n; ++j) {
        if (j == i) continue;
        const Complex d = z - snapshot_[j];
        const double dr = d.real(), di = d.imag();
        if (square_safe(dr, di)) {
          // 1 / d = conj(d) / |d|^2, with the square the nearness test needs anyway.
          const double m2 = dr * dr + di * di;
          if (m2 <= kNearSquare) continue;
          s += Complex{dr / m2, -di / m2};
        } else {
          if (std::hypot(dr, di) <= kMachineEpsilon) continue;
          s += div(Complex{1.0, 0.0}, d);
        }
      }
      const Complex denominator = dp - mul(p, s);
      if (magnitude(denominator) < kMachineEpsilon) continue;
      const Complex w = div(p, denominator);
      roots[i] = z - w;
      const double correction = magnitude(w);
      if (correction > largest_correction) largest_correction = correction;
    }
    if (largest_correction < kTolerance) break;
  }
  return true;
}

std::vector<std::complex<double>> polynomial_roots(std::span<const double> coefficients) {
  if (coefficients.size() < 2) throw EngineError::corpus("polynomial_roots: degree must be >= 1");
  if (std::fabs(coefficients.back()) < 1e-30)
    throw EngineError::corpus("polynomial_roots: leading coefficient is zero");
  std::vector<std::complex<double>> roots;
  RootFinder().find(coefficients, roots);
  return roots;
}

}  // namespace vonel::dsp::roots
