// The mono mixdown less its straight-line trend, digital silence left at zero.
#include "clinical/centred.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "base/numeric.hpp"
#include "dsp/simd.hpp"

namespace vonel::clinical::detail {

namespace {

// Four lanes, sample i of a stretch in lane i mod 4: each lane's sums run in index order and the
// lanes are added in a fixed order at the end, so the vector loops give the same bits everywhere.
using dsp::simd::f32x4;
using dsp::simd::f64x4;
using dsp::simd::i32x4;
using dsp::simd::i64x4;

double lanes(f64x4 v) { return (v[0] + v[1]) + (v[2] + v[3]); }


// Sums over the finite samples, index t = i - origin: count, t, value, t value, t squared.
struct Sums {
  double count = 0, t = 0, v = 0, tv = 0, tt = 0;
};

// One pass: the sums over every finite sample, the runs of exact zeros that last `shortest`
// samples or more (as [begin, end) pairs), and the largest finite magnitude. The zeros add nothing
// to the value sums; what the long runs add to the others is taken out afterwards, in closed form.
struct Survey {
  Sums sums;
  std::vector<std::pair<size_t, size_t>> silent;
  float largest = 0.0f;
};

__attribute__((always_inline)) inline Survey survey_body(const float* x, size_t n, size_t shortest,
                                                        double origin) {
  Survey out;
  // Room for every silent run there can be (each of `shortest` zeros or more, and a sample between
  // two), made before the loop: the loop that sums makes no call, which would keep its sums in
  // memory rather than in registers.
  out.silent.resize(n / (shortest + 1) + 2);
  std::pair<size_t, size_t>* const runs = out.silent.data();
  size_t found = 0;
  size_t run = n;  // where the current run of zeros began; n while there is none
  const auto zero_or_not = [&](size_t i, bool zero) {
    if (zero) {
      if (run == n) run = i;
    } else if (run != n) {
      runs[found] = {run, i};
      found += i - run >= shortest;
      run = n;
    }
  };
  f64x4 c{}, st{}, sv{}, stv{}, stt{};
  f32x4 largest{};
  const size_t whole = n / 4 * 4;
  f64x4 t = f64x4{0.0, 1.0, 2.0, 3.0} - origin;
  for (size_t i = 0; i < whole; i += 4, t += 4.0) {
    f32x4 v;
    std::memcpy(&v, x + i, sizeof v);
    const i32x4 zeros = v == 0.0f;
    if ((zeros[0] | zeros[1]) | (zeros[2] | zeros[3])) {
      for (size_t j = 0; j < 4; ++j) zero_or_not(i + j, zeros[j] != 0);
    } else if (run != n) {
      zero_or_not(i, false);
    }
    const i32x4 finite32 = (v - v) == 0.0f;  // all ones where finite (inf - inf and NaN are NaN)
    largest = (f32x4)((i32x4)v & finite32 & INT32_MAX) > largest
                  ? (f32x4)((i32x4)v & finite32 & INT32_MAX)
                  : largest;
    const f64x4 d = __builtin_convertvector(v, f64x4);
    const i64x4 finite = (d - d) == 0.0;
    const f64x4 dv = (f64x4)((i64x4)d & finite);
    const f64x4 tf = (f64x4)((i64x4)t & finite);
    c += (f64x4)((i64x4)(f64x4{} + 1.0) & finite);
    st += tf;
    sv += dv;
    stv += tf * dv;
    stt += tf * tf;
  }
  double tail[5] = {};
  float tail_largest = 0.0f;
  for (size_t i = whole; i < n; ++i) {
    const float v = x[i];
    zero_or_not(i, v == 0.0f);
    if (!std::isfinite(v)) continue;
    const double ti = static_cast<double>(i) - origin, dv = static_cast<double>(v);
    tail_largest = std::max(tail_largest, std::fabs(v));
    tail[0] += 1.0;
    tail[1] += ti;
    tail[2] += dv;
    tail[3] += ti * dv;
    tail[4] += ti * ti;
  }
  zero_or_not(n, false);
  out.silent.resize(found);
  out.sums = {lanes(c) + tail[0], lanes(st) + tail[1], lanes(sv) + tail[2], lanes(stv) + tail[3],
              lanes(stt) + tail[4]};
  out.largest = std::max({largest[0], largest[1], largest[2], largest[3], tail_largest});
  for (const auto& [begin, end] : out.silent) {
    const double length = static_cast<double>(end - begin);
    const double middle = 0.5 * static_cast<double>(begin + end - 1) - origin;
    out.sums.count -= length;
    out.sums.t -= length * middle;
    out.sums.tt -= length * middle * middle + length * (length * length - 1.0) / 12.0;
  }
  return out;
}

// x[i] less the line mean_v + slope t over [begin, end), t = t0 at begin; the largest finite
// magnitude left.
__attribute__((always_inline)) inline float move_body(float* x, size_t begin, size_t end, double t0,
                                                      double mean_v, double slope) {
  f32x4 left{};
  float left_tail = 0.0f;
  const size_t whole = begin + (end - begin) / 4 * 4;
  f64x4 t = f64x4{0.0, 1.0, 2.0, 3.0} + t0;
  for (size_t i = begin; i < whole; i += 4, t += 4.0) {
    f32x4 v;
    std::memcpy(&v, x + i, sizeof v);
    const f32x4 moved =
        __builtin_convertvector(__builtin_convertvector(v, f64x4) - (mean_v + slope * t), f32x4);
    std::memcpy(x + i, &moved, sizeof moved);
    const i32x4 finite = (v - v) == 0.0f;  // all ones where finite
    const f32x4 after = (f32x4)((i32x4)moved & finite & INT32_MAX);
    left = after > left ? after : left;
  }
  for (size_t i = whole; i < end; ++i) {
    const double v = static_cast<double>(x[i]);
    const double ti = t0 + static_cast<double>(i - begin);
    x[i] = static_cast<float>(v - (mean_v + slope * ti));
    if (std::isfinite(v)) left_tail = std::max(left_tail, std::fabs(x[i]));
  }
  return std::max({left[0], left[1], left[2], left[3], left_tail});
}

// The two passes, compiled for the machine's widest vectors where they are wider than the
// baseline's: the same operations in the same order, so the same bits.
struct Kernels {
  Survey (*survey)(const float*, size_t, size_t, double);
  float (*move)(float*, size_t, size_t, double, double, double);
};

Survey survey_generic(const float* x, size_t n, size_t shortest, double origin) {
  return survey_body(x, n, shortest, origin);
}
float move_generic(float* x, size_t begin, size_t end, double t0, double mean_v, double slope) {
  return move_body(x, begin, end, t0, mean_v, slope);
}

VONEL_AVX2 Survey survey_avx2(const float* x, size_t n, size_t shortest, double origin) {
  return survey_body(x, n, shortest, origin);
}
VONEL_AVX2 float move_avx2(float* x, size_t begin, size_t end, double t0, double mean_v,
                           double slope) {
  return move_body(x, begin, end, t0, mean_v, slope);
}

const Kernels kernels =
    dsp::simd::choose(Kernels{&survey_generic, &move_generic}, Kernels{&survey_avx2, &move_avx2});

}  // namespace

size_t silence_samples(uint32_t sample_rate) {
  return std::max<size_t>(base::round_to<size_t>(kSilenceSeconds * static_cast<double>(sample_rate)), 1);
}

audio::Samples centred_mono_samples(const audio::Audio& audio) {
  audio::Samples x(audio.n_frames());
  audio::mono_mixdown_into(audio.samples, audio.channels, x);
  const size_t n = x.size();
  // Digital silence: the runs of exact zeros that last kSilenceSeconds or more. A shorter run is
  // part of the signal, a quiet one crossing zero on the recorder's grid.
  const size_t shortest = silence_samples(audio.sample_rate);

  // The line through the sounding samples, from sums about the middle of the signal (sums of raw
  // indices and their squares would lose the slope of a long recording to cancellation), then
  // about the samples' own mean index.
  const double origin = 0.5 * static_cast<double>(n);
  const Survey found = kernels.survey(x.data(), n, shortest, origin);
  const Sums& s = found.sums;
  if (!(s.count > 0.0)) return x;
  const double mean_t = s.t / s.count, mean_v = s.v / s.count;
  const double spread = s.tt - s.t * mean_t;
  const double slope = spread > 0.0 ? (s.tv - s.t * mean_v) / spread : 0.0;
  // The stretches between the silent runs.
  std::vector<std::pair<size_t, size_t>> stretches;
  size_t from = 0;
  for (const auto& [begin, end] : found.silent) {
    if (begin > from) stretches.emplace_back(from, begin);
    from = end;
  }
  if (n > from) stretches.emplace_back(from, n);

  // Moved in place; a NaN or an infinite sample stays what it was.
  float rest = 0.0f;  // the largest finite magnitude left
  for (const auto& [begin, end] : stretches)
    rest = std::max(rest, kernels.move(x.data(), begin, end,
                                       static_cast<double>(begin) - origin - mean_t, mean_v, slope));
  if (static_cast<double>(rest) <= kRoundingLevel * static_cast<double>(found.largest))
    for (float& v : x)
      if (std::isfinite(v)) v = 0.0f;
  return x;
}

}  // namespace vonel::clinical::detail
