// The mono mixdown less its mean, digital silence left at zero.
#include "clinical/centred.hpp"

#include <cmath>
#include <cstdint>
#include <cstring>

namespace vonel::clinical::detail {

namespace {

// Four lanes, sample i in lane i mod 4: each lane's sum runs in index order, so the vector loops
// give the bits of the scalar ones.
typedef float f32x4 __attribute__((vector_size(16)));
typedef int32_t i32x4 __attribute__((vector_size(16)));
typedef double f64x4 __attribute__((vector_size(32)));
typedef int64_t i64x4 __attribute__((vector_size(32)));

}  // namespace

audio::Samples centred_mono_samples(const audio::Audio& audio) {
  audio::Samples x(audio.n_frames());
  audio::mono_mixdown_into(audio.samples, audio.channels, x);
  // Four running sums, one per sample index modulo 4, added at the end: a fixed order that the
  // compiler can keep in one vector register. A sample that is not finite adds 0 and is not
  // counted.
  f64x4 sums = {};
  i64x4 uncounted = {};  // minus the finite samples of each lane
  const size_t whole = x.size() - x.size() % 4;
  for (size_t i = 0; i < whole; i += 4) {
    f32x4 v;
    std::memcpy(&v, x.data() + i, sizeof v);
    const f64x4 d = __builtin_convertvector(v, f64x4);
    const i64x4 finite = (d - d) == 0.0;  // all ones where finite (inf - inf and NaN are NaN)
    sums += (f64x4)((i64x4)d & finite);
    uncounted += finite;
  }
  double lane_sums[4] = {sums[0], sums[1], sums[2], sums[3]};
  size_t counts[4] = {static_cast<size_t>(-uncounted[0]), static_cast<size_t>(-uncounted[1]),
                      static_cast<size_t>(-uncounted[2]), static_cast<size_t>(-uncounted[3])};
  for (size_t i = whole; i < x.size(); ++i) {
    if (!std::isfinite(x[i])) continue;
    lane_sums[i - whole] += static_cast<double>(x[i]);
    ++counts[i - whole];
  }
  const double sum = (lane_sums[0] + lane_sums[1]) + (lane_sums[2] + lane_sums[3]);
  const size_t n = (counts[0] + counts[1]) + (counts[2] + counts[3]);
  if (n > 0) {
    const double mean = sum / static_cast<double>(n);
    const f64x4 means = f64x4{} + mean;
    for (size_t i = 0; i < whole; i += 4) {
      f32x4 v;
      std::memcpy(&v, x.data() + i, sizeof v);
      const f32x4 moved = __builtin_convertvector(__builtin_convertvector(v, f64x4) - means, f32x4);
      const i32x4 sounding = v != 0.0f;  // exact zeros stay zero
      const f32x4 out = (f32x4)(((i32x4)moved & sounding) | ((i32x4)v & ~sounding));
      std::memcpy(x.data() + i, &out, sizeof out);
    }
    for (size_t i = whole; i < x.size(); ++i) {
      const float v = x[i];
      const float moved = static_cast<float>(static_cast<double>(v) - mean);
      x[i] = v != 0.0f ? moved : v;
    }
  }
  return x;
}

}  // namespace vonel::clinical::detail
