#include "dsp/windowing.hpp"

#include <algorithm>
#include <cmath>

#include "dsp/limits.hpp"
#include "error/refusal.hpp"

namespace vonel::dsp::windowing {

namespace {

constexpr float kTwoPi = 6.2831855f;

// Allocates the window and handles the lengths that every shape treats alike; `fill` writes
// samples 0 .. n-1 for n >= 2.
template <class Fill>
std::vector<float> make(size_t n, Fill fill) {
  check_buffer(n, "window length");
  std::vector<float> w(n);
  if (n == 1) w[0] = 1.0f;
  if (n >= 2) fill(w.data(), n);
  return w;
}

// Angle (i * 2pi) / denominator, as every cosine window forms it.
inline float angle(size_t i, float denominator) {
  return (static_cast<float>(i) * kTwoPi) / denominator;
}

}  // namespace

std::vector<float> hann(size_t n) {
  return make(n, [](float* w, size_t n) {
    const float d = static_cast<float>(n - 1);
    for (size_t i = 0; i < n; ++i) w[i] = 0.5f * (1.0f - std::cos(angle(i, d)));
  });
}

std::vector<float> hann_periodic(size_t n) {
  return make(n, [](float* w, size_t n) {
    const float d = static_cast<float>(n);
    for (size_t i = 0; i < n; ++i) w[i] = 0.5f * (1.0f - std::cos(angle(i, d)));
  });
}

std::vector<float> hamming(size_t n) {
  return make(n, [](float* w, size_t n) {
    const float d = static_cast<float>(n - 1);
    for (size_t i = 0; i < n; ++i) w[i] = std::cos(angle(i, d)) * -0.46f + 0.54f;
  });
}

std::vector<float> blackman(size_t n) {
  return make(n, [](float* w, size_t n) {
    const float d = static_cast<float>(n - 1);
    for (size_t i = 0; i < n; ++i) {
      const float a = angle(i, d);
      w[i] = std::cos(a) * -0.5f + 0.42f + std::cos(2.0f * a) * 0.08f;
    }
  });
}

std::vector<float> gaussian(size_t n, float sigma) {
  refusal::require_finite("gaussian", "sigma", sigma);
  return make(n, [sigma](float* w, size_t n) {
    const float c = static_cast<float>(n - 1) / 2.0f;
    for (size_t i = 0; i < n; ++i) {
      const float offset = static_cast<float>(i) - c;
      if (sigma == 0.0f) {
        // exp(-x^2 / 2 sigma^2) as sigma -> 0: 1 at the centre, 0 elsewhere (not 0/0).
        w[i] = offset == 0.0f ? 1.0f : 0.0f;
        continue;
      }
      const float t = offset / sigma;
      w[i] = std::exp(t * (t * -0.5f));
    }
  });
}

namespace {
// Modified Bessel function of the first kind, order 0, by its power series in single precision.
float bessel_i0(float x) {
  const float y = (x / 2.0f) * (x / 2.0f);
  float sum = 1.0f;
  float term = 1.0f;
  for (int k = 1; k <= 49; ++k) {
    term = term * y / static_cast<float>(k * k);
    sum = sum + term;
    if (term < sum * 1e-12f) break;
  }
  return sum;
}
}  // namespace

std::vector<float> kaiser(size_t n, float beta) {
  refusal::require_finite("kaiser", "beta", beta);
  return make(n, [beta](float* w, size_t n) {
    const float c = static_cast<float>(n - 1) / 2.0f;
    const float denominator = bessel_i0(beta);
    for (size_t i = 0; i < n; ++i) {
      const float t = (static_cast<float>(i) - c) / c;
      w[i] = bessel_i0(beta * std::sqrt(std::max(1.0f - t * t, 0.0f))) / denominator;
    }
  });
}

}  // namespace vonel::dsp::windowing
