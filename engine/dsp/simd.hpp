// The engine's one vector vocabulary (GCC/Clang vector extensions: SSE on x86-64, NEON on Arm,
// AVX2 and AVX-512 in the kernels compiled for them) and the one choice among the kernels compiled
// for each unit. Every operation is lane-wise IEEE arithmetic, so a vector loop gives the same bits
// as its scalar form whatever the width; sums keep their order within each lane.
//
// A kernel compiled for a wider unit carries VONEL_AVX2 or VONEL_AVX512 and is chosen at run time:
//
//   VONEL_AVX2 void sums_avx2(...) { sums_body<simd::f32x8>(...); }
//   const Sums best_sums = simd::choose(&sums_generic, &sums_avx2);
//
// Where the units are not x86-64's the attributes are empty and the choice is always the generic
// kernel, so the wider ones drop out of the build unused; no kernel needs a guard of its own.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#if defined(__x86_64__) && defined(__GNUC__)
#define VONEL_SIMD_X86 1
#define VONEL_AVX2 __attribute__((target("avx2")))
#define VONEL_AVX512 __attribute__((target("avx512f")))
#else
#define VONEL_SIMD_X86 0
#define VONEL_AVX2
#define VONEL_AVX512
#endif

namespace vonel::dsp::simd {

// The vectors, named by lane type and lane count. 16-byte ones are what every unit holds in one
// register; the 32- and 64-byte ones are for the AVX2 and AVX-512 kernels (elsewhere the compiler
// splits them).
typedef float f32x4 __attribute__((vector_size(16)));
typedef float f32x8 __attribute__((vector_size(32)));
typedef float f32x16 __attribute__((vector_size(64)));
typedef int32_t i32x4 __attribute__((vector_size(16)));
typedef int32_t i32x8 __attribute__((vector_size(32)));
typedef int32_t i32x16 __attribute__((vector_size(64)));
typedef uint32_t u32x4 __attribute__((vector_size(16)));
typedef uint32_t u32x16 __attribute__((vector_size(64)));
typedef uint16_t u16x4 __attribute__((vector_size(8)));
typedef double f64x2 __attribute__((vector_size(16)));
typedef double f64x4 __attribute__((vector_size(32)));
typedef int64_t i64x4 __attribute__((vector_size(32)));

// The units kernels are compiled for, narrowest first.
enum class Unit { generic, avx2, avx512 };

// Whether the CPU runs AVX2 (false where it is not x86-64 with GCC or Clang). Safe from static
// initialisers.
inline bool cpu_has_avx2() {
#if VONEL_SIMD_X86
  __builtin_cpu_init();  // this may run from a static initialiser, before libgcc's own
  return __builtin_cpu_supports("avx2");
#else
  return false;
#endif
}

// Whether the CPU runs AVX-512F with the OS saving its registers (false where it is not x86-64).
inline bool cpu_has_avx512() {
#if VONEL_SIMD_X86
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx512f");
#else
  return false;
#endif
}

// The widest unit this CPU runs.
inline Unit widest_unit() {
#if VONEL_SIMD_X86
  return cpu_has_avx512() ? Unit::avx512 : cpu_has_avx2() ? Unit::avx2 : Unit::generic;
#else
  return Unit::generic;
#endif
}

// The kernel compiled for the widest unit this CPU runs, of one per unit; of a generic and an
// AVX2 one, the AVX2 one serves AVX-512 CPUs too.
template <class K>
K choose(K generic, K avx2, K avx512) {
  switch (widest_unit()) {
    case Unit::avx512: return avx512;
    case Unit::avx2: return avx2;
    default: return generic;
  }
}
template <class K>
K choose(K generic, K avx2) {
  return choose(generic, avx2, avx2);
}

// Every one of the kernels that this CPU runs, widest first, the generic one last: what the tests
// hold to the scalar oracle one by one (the first is what choose gives).
template <class K>
std::vector<K> runnable(K generic, K avx2, K avx512) {
  std::vector<K> kernels;
  const Unit widest = widest_unit();
  if (widest >= Unit::avx512) kernels.push_back(avx512);
  if (widest >= Unit::avx2) kernels.push_back(avx2);
  kernels.push_back(generic);
  return kernels;
}

constexpr size_t kLanes = 4;

inline f32x4 load(const float* p) {
  f32x4 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
inline void store(float* p, f32x4 v) { std::memcpy(p, &v, sizeof v); }
// Two-lane doubles, for the loops in double precision (Burg's fit).
inline f64x2 load(const double* p) {
  f64x2 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
inline void store(double* p, f64x2 v) { std::memcpy(p, &v, sizeof v); }
inline f32x4 splat(float x) { return f32x4{} + x; }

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
    const f32x4 lo = load(bins + 2 * k), hi = load(bins + 2 * k + kLanes);
    const f32x4 re = __builtin_shufflevector(lo, hi, 0, 2, 4, 6);
    const f32x4 im = __builtin_shufflevector(lo, hi, 1, 3, 5, 7);
    store(out + k, re * re + im * im);
  }
  for (; k < n; ++k) {
    const float re = bins[2 * k], im = bins[2 * k + 1];
    out[k] = re * re + im * im;
  }
}

// The 4 x 4 transpose of the rows a, b, c, d: afterwards a holds the first lanes of all four, b
// the second ...
inline void transpose(f32x4& a, f32x4& b, f32x4& c, f32x4& d) {
  const f32x4 ab_lo = __builtin_shufflevector(a, b, 0, 4, 1, 5);
  const f32x4 ab_hi = __builtin_shufflevector(a, b, 2, 6, 3, 7);
  const f32x4 cd_lo = __builtin_shufflevector(c, d, 0, 4, 1, 5);
  const f32x4 cd_hi = __builtin_shufflevector(c, d, 2, 6, 3, 7);
  a = __builtin_shufflevector(ab_lo, cd_lo, 0, 1, 4, 5);
  b = __builtin_shufflevector(ab_lo, cd_lo, 2, 3, 6, 7);
  c = __builtin_shufflevector(ab_hi, cd_hi, 0, 1, 4, 5);
  d = __builtin_shufflevector(ab_hi, cd_hi, 2, 3, 6, 7);
}

// Lane-wise mask ? a : b (mask lanes all ones or all zeros, as comparisons give them).
inline f32x4 select(i32x4 mask, f32x4 a, f32x4 b) { return (f32x4)(((i32x4)a & mask) | ((i32x4)b & ~mask)); }
// Lane-wise a > b ? a : b (b where a is NaN).
inline f32x4 max_or(f32x4 a, f32x4 b) { return select(a > b, a, b); }

// Natural logarithm, accurate to about one unit in the last place: the exponent is split off,
// the mantissa is brought into [sqrt(1/2), sqrt(2)) and ln(1 + f) comes from a minimax
// polynomial. Written out in plain arithmetic so that it gives the same bits on every platform
// (unlike the C library's logf). Zero, negative, subnormal, infinite and NaN lanes take the
// C library's value.
inline f32x4 ln(f32x4 x) {
  const i32x4 bits = (i32x4)x;
  i32x4 exponent = ((bits >> 23) & 0xff) - 127;
  f32x4 m = (f32x4)((bits & 0x007fffff) | 0x3f800000);  // [1, 2)
  const i32x4 high = m > 1.41421356f;
  m = select(high, m * 0.5f, m);
  exponent -= high;  // high is -1 where true
  const f32x4 e = __builtin_convertvector(exponent, f32x4);
  const f32x4 f = m - 1.0f;
  const f32x4 z = f * f;
  f32x4 y = f * 7.0376836292e-2f - 1.1514610310e-1f;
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
  f32x4 r = f + y;
  r = r + e * 0.693359375f;

  const i32x4 special = (x < 1.17549435e-38f) | (x > 3.40282347e+38f) | (x != x);
  bool any = false;
  for (size_t i = 0; i < kLanes; ++i) any |= special[i] != 0;
  if (any)
    for (size_t i = 0; i < kLanes; ++i)
      if (special[i]) r[i] = std::log(x[i]);
  return r;
}

// The sum of u[k] v[k] over k < w: sixteen running sums in four vector registers, each lane in
// index order, added in a fixed order at the end (in 64-bit floats).
inline double dot(const float* u, const float* v, size_t w) {
  f32x4 acc[4] = {};
  size_t k = 0;
  for (; k + 4 * kLanes <= w; k += 4 * kLanes) {
#pragma GCC unroll 4
    for (size_t b = 0; b < 4; ++b)
      acc[b] += load(u + k + b * kLanes) * load(v + k + b * kLanes);
  }
  double sum = 0.0;
  for (size_t l = 0; l < kLanes; ++l)
    sum += (static_cast<double>(acc[0][l]) + static_cast<double>(acc[1][l])) +
           (static_cast<double>(acc[2][l]) + static_cast<double>(acc[3][l]));
  for (; k < w; ++k) sum += static_cast<double>(u[k]) * static_cast<double>(v[k]);
  return sum;
}

}  // namespace vonel::dsp::simd
