// Where the extreme samples of a stretch lie: the largest magnitude, the largest sample, both
// extremes at once. Every search passes NaN samples over and takes the earliest of equal values,
// so that the same sample is found in a signal and in its inverse.
#pragma once

#include <cmath>
#include <cstddef>
#include <limits>
#include <span>
#include <utility>

#include "dsp/simd.hpp"

namespace vonel::dsp {

// Largest magnitude, NaN samples ignored; 0 when there is none. The same as folding fmax over the
// magnitudes: the running peaks are never NaN (a NaN magnitude never compares greater) and never
// -0, so the largest of them does not depend on the order in which the samples were taken. Written
// as a comparison in four-lane vectors, four of them in flight, so that it runs as packed maxima
// in the baseline x86-64 build (whose vector registers hold four floats) as well as on Arm.
inline float peak_magnitude(std::span<const float> x) {
  using simd::f32x4;
  using simd::i32x4;
  constexpr size_t kRegs = 4, kStep = 4 * kRegs;
  const float* p = x.data();
  const size_t n = x.size();
  f32x4 peak4[kRegs] = {};
  size_t j = 0;
  for (; j + kStep <= n; j += kStep) {
#pragma GCC unroll 4
    for (size_t b = 0; b < kRegs; ++b) {
      f32x4 v = simd::load(p + j + 4 * b);
      v = (f32x4)((i32x4)v & 0x7fffffff);  // |v|
      peak4[b] = v > peak4[b] ? v : peak4[b];
    }
  }
  float peak = 0.0f;
  for (size_t b = 0; b < kRegs; ++b)
    for (size_t i = 0; i < 4; ++i) peak = peak4[b][i] > peak ? peak4[b][i] : peak;
  for (; j < n; ++j) {
    const float m = std::fabs(p[j]);
    peak = m > peak ? m : peak;  // a NaN compares false and is passed over
  }
  return peak;
}

// The index of the sample of largest magnitude in x[lo, hi), lo < hi: the earliest of equal
// magnitudes, so that the same sample is found in the inverted signal; a NaN never wins (lo when
// every sample is NaN).
inline size_t largest_magnitude(std::span<const float> x, size_t lo, size_t hi) {
  size_t best_index = lo;
  float best = -1.0f;
  for (size_t i = lo; i < hi; ++i) {
    const float m = std::fabs(x[i]);
    if (m > best) {
      best = m;
      best_index = i;
    }
  }
  return best_index;
}

// The index of the largest sample of x[lo, hi), lo < hi: the earliest of equal maxima; a NaN never
// wins (lo when every sample is NaN).
inline size_t largest_sample(std::span<const float> x, size_t lo, size_t hi) {
  size_t best_index = lo;
  float best = -std::numeric_limits<float>::infinity();
  for (size_t i = lo; i < hi; ++i) {
    if (x[i] > best) {
      best = x[i];
      best_index = i;
    }
  }
  return best_index;
}

// The indices of the largest and the smallest sample of x[lo, hi), lo < hi: the earliest of equal
// ones, so that the smallest is the largest of the inverted signal; a NaN never wins (lo when
// every sample is NaN).
inline std::pair<size_t, size_t> extremes(std::span<const float> x, size_t lo, size_t hi) {
  size_t up = lo, down = lo;
  float top = -std::numeric_limits<float>::infinity(), bottom = std::numeric_limits<float>::infinity();
  for (size_t i = lo; i < hi; ++i) {
    if (x[i] > top) {
      top = x[i];
      up = i;
    }
    if (x[i] < bottom) {
      bottom = x[i];
      down = i;
    }
  }
  return {up, down};
}

}  // namespace vonel::dsp
