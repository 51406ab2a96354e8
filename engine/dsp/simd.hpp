// Four-lane float vectors (GCC/Clang vector extensions: SSE on x86-64, NEON on Arm) for the hot
// loops of the frame-based analyses, and the run-time checks of the CPU's wider units. Every
// operation is lane-wise IEEE arithmetic, so a vector loop gives the same bits as its scalar form;
// sums keep their order within each lane.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace vonel::dsp::simd {

// Whether the CPU runs AVX2 (false where it is not x86-64 with GCC or Clang): kernels compiled for
// it as well are chosen by this at run time. Safe from static initialisers.
inline bool cpu_has_avx2() {
#if defined(__x86_64__) && defined(__GNUC__)
  __builtin_cpu_init();  // this may run from a static initialiser, before libgcc's own
  return __builtin_cpu_supports("avx2");
#else
  return false;
#endif
}

// Whether the CPU runs AVX-512F with the OS saving its registers (false where it is not x86-64).
inline bool cpu_has_avx512() {
#if defined(__x86_64__) && defined(__GNUC__)
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx512f");
#else
  return false;
#endif
}

constexpr size_t kLanes = 4;
typedef float F4 __attribute__((vector_size(16)));
typedef int32_t I4 __attribute__((vector_size(16)));

// Two-lane double vectors, for the loops in double precision (Burg's fit).
typedef double D2 __attribute__((vector_size(16)));

// The vector of a lane type: F4 of float, D2 of double.
template <class T>
struct VectorOf;
template <>
struct VectorOf<float> {
  using type = F4;
};
template <>
struct VectorOf<double> {
  using type = D2;
};

// A vector's lanes from memory and back, at any alignment.
template <class T>
inline typename VectorOf<T>::type load(const T* p) {
  typename VectorOf<T>::type v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
template <class T>
inline void store(T* p, typename VectorOf<T>::type v) {
  std::memcpy(p, &v, sizeof v);
}
inline F4 splat(float x) { return F4{} + x; }

// out[i] = a[i] * b[i].
inline void multiply(float* out, const float* a, const float* b, size_t n) {
  size_t i = 0;
  for (; i + kLanes <= n; i += kLanes) store(out + i, load(a + i) * load(b + i));
  for (; i < n; ++i) out[i] = a[i] * b[i];
}

// out[k] = re * re + im * im of bins[k], k < n, for bins interleaved as (re, im) pairs.
inline void squared_magnitudes(float* out, const float* bins, size_t n) {
  size_t k = 0;
  for (; k + kLanes <= n; k += kLanes) {
    const F4 lo = load(bins + 2 * k), hi = load(bins + 2 * k + kLanes);
    const F4 re = __builtin_shufflevector(lo, hi, 0, 2, 4, 6);
    const F4 im = __builtin_shufflevector(lo, hi, 1, 3, 5, 7);
    store(out + k, re * re + im * im);
  }
  for (; k < n; ++k) {
    const float re = bins[2 * k], im = bins[2 * k + 1];
    out[k] = re * re + im * im;
  }
}

// The 4 x 4 transpose of the rows a, b, c, d: afterwards a holds the first lanes of all four, b
// the second ...
inline void transpose(F4& a, F4& b, F4& c, F4& d) {
  const F4 ab_lo = __builtin_shufflevector(a, b, 0, 4, 1, 5);
  const F4 ab_hi = __builtin_shufflevector(a, b, 2, 6, 3, 7);
  const F4 cd_lo = __builtin_shufflevector(c, d, 0, 4, 1, 5);
  const F4 cd_hi = __builtin_shufflevector(c, d, 2, 6, 3, 7);
  a = __builtin_shufflevector(ab_lo, cd_lo, 0, 1, 4, 5);
  b = __builtin_shufflevector(ab_lo, cd_lo, 2, 3, 6, 7);
  c = __builtin_shufflevector(ab_hi, cd_hi, 0, 1, 4, 5);
  d = __builtin_shufflevector(ab_hi, cd_hi, 2, 3, 6, 7);
}

// Lane-wise mask ? a : b (mask lanes all ones or all zeros, as comparisons give them).
inline F4 select(I4 mask, F4 a, F4 b) { return (F4)(((I4)a & mask) | ((I4)b & ~mask)); }
// Lane-wise a > b ? a : b (b where a is NaN).
inline F4 max_or(F4 a, F4 b) { return select(a > b, a, b); }

// Natural logarithm, accurate to about one unit in the last place: the exponent is split off,
// the mantissa is brought into [sqrt(1/2), sqrt(2)) and ln(1 + f) comes from a minimax
// polynomial. Written out in plain arithmetic so that it gives the same bits on every platform
// (unlike the C library's logf). Zero, negative, subnormal, infinite and NaN lanes take the
// C library's value.
inline F4 ln(F4 x) {
  const I4 bits = (I4)x;
  I4 exponent = ((bits >> 23) & 0xff) - 127;
  F4 m = (F4)((bits & 0x007fffff) | 0x3f800000);  // [1, 2)
  const I4 high = m > 1.41421356f;
  m = select(high, m * 0.5f, m);
  exponent -= high;  // high is -1 where true
  const F4 e = __builtin_convertvector(exponent, F4);
  const F4 f = m - 1.0f;
  const F4 z = f * f;
  F4 y = f * 7.0376836292e-2f - 1.1514610310e-1f;
  y = y * f + 1.1676998740e-1f;
  y = y * f - 1.2420140846e-1f;
  y = y * f + 1.4249322787e-1f;
  y = y * f - 1.6668057665e-1f;
  y = y * f + 2.0000714765e-1f;
  y = y * f - 2.4999993993e-1f;
  y = y * f + 3.3333331174e-1f;
  y = y * f * z;
  y = y + e * -2.12194440e-4f;
  y = y - z * 0.5f;
  F4 r = f + y;
  r = r + e * 0.693359375f;

  const I4 special = (x < 1.17549435e-38f) | (x > 3.40282347e+38f) | (x != x);
  bool any = false;
  for (size_t i = 0; i < kLanes; ++i) any |= special[i] != 0;
  if (any)
    for (size_t i = 0; i < kLanes; ++i)
      if (special[i]) r[i] = std::log(x[i]);
  return r;
}

}  // namespace vonel::dsp::simd
