// Harmonics-to-noise ratio by cross-correlation in the time domain.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "clinical/clinical.hpp"
#include "base/numeric.hpp"
#include "error/error.hpp"

namespace vonel::clinical {

namespace {

// The cross sums of one frame are formed for a block of consecutive lags at once, one vector lane
// per lag, so each lag's sum is exactly the sequential one (its own terms in index order) whatever
// the vector width. kBlock lags per block; the signal is padded so a block may overrun the last
// lag.
typedef double f64x4 __attribute__((vector_size(32)));
constexpr size_t kRegs = 4;
constexpr size_t kBlock = 4 * kRegs;

// For lags lag0 .. lag0 + kBlock - 1: cross[b] = sum over j < w of x[j] * x[j + lag0 + b] and
// energy[b] = sum over j < w of sq[j + lag0 + b] (sq = x squared, exact in 64 bits).
__attribute__((always_inline)) inline void block_sums(const double* x, const double* sq,
                                                      size_t w, size_t lag0, double* cross,
                                                      double* energy) {
  f64x4 c[kRegs] = {};
  f64x4 e[kRegs] = {};
  const double* y = x + lag0;
  const double* s = sq + lag0;
  for (size_t j = 0; j < w; ++j) {
    const double xj = x[j];
#pragma GCC unroll 4
    for (size_t b = 0; b < kRegs; ++b) {
      f64x4 vy, vs;
      std::memcpy(&vy, y + j + 4 * b, sizeof vy);
      std::memcpy(&vs, s + j + 4 * b, sizeof vs);
      c[b] += xj * vy;
      e[b] += vs;
    }
  }
  std::memcpy(cross, c, sizeof c);
  std::memcpy(energy, e, sizeof e);
}

using FrameSums = void (*)(const double*, const double*, size_t, size_t, size_t, double*, double*);

// Cross and lagged-energy sums of one frame for the lags lag_min .. lag_min + n_blocks * kBlock - 1.
void frame_sums_generic(const double* x, const double* sq, size_t w, size_t lag_min,
                        size_t n_blocks, double* cross, double* energy) {
  for (size_t k = 0; k < n_blocks; ++k)
    block_sums(x, sq, w, lag_min + k * kBlock, cross + k * kBlock, energy + k * kBlock);
}

#if defined(__x86_64__) && defined(__GNUC__)
__attribute__((target("avx2"))) void frame_sums_avx2(const double* x, const double* sq, size_t w,
                                                     size_t lag_min, size_t n_blocks,
                                                     double* cross, double* energy) {
  for (size_t k = 0; k < n_blocks; ++k)
    block_sums(x, sq, w, lag_min + k * kBlock, cross + k * kBlock, energy + k * kBlock);
}
#endif

FrameSums choose_frame_sums() {
#if defined(__x86_64__) && defined(__GNUC__)
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx2")) return &frame_sums_avx2;
#endif
  return &frame_sums_generic;
}

const FrameSums frame_sums = choose_frame_sums();

EngineError too_short() {
  return EngineError::unreliable("hnr", "signal too short for the requested pitch range");
}

}  // namespace

float hnr(const audio::Audio& audio, const HnrParams& params) {
  const std::vector<float> mono = audio.mono_samples();
  const size_t n = mono.size();
  const float fs = static_cast<float>(audio.sample_rate);
  const size_t lag_min = base::round_to<size_t>(fs / params.pitch_ceiling_hz);
  const size_t lag_max = base::round_to<size_t>(fs / params.pitch_floor_hz);
  const size_t w = std::max<size_t>(lag_max, 1);
  const size_t hop = std::max<size_t>(base::saturating_cast<size_t>(params.hop_seconds * fs), 1);
  // lag_max may saturate (a floor near 0): compare without forming w + lag_max first.
  if (lag_min == 0 || lag_max <= lag_min || lag_max > n || n - lag_max < w) throw too_short();

  const size_t n_lags = lag_max - lag_min + 1;
  const size_t n_blocks = (n_lags + kBlock - 1) / kBlock;
  // Widened samples and their squares, padded with zeros for the last block's spare lags.
  std::vector<double> x(n + kBlock, 0.0), sq(n + kBlock, 0.0);
  for (size_t i = 0; i < n; ++i) {
    x[i] = static_cast<double>(mono[i]);
    sq[i] = x[i] * x[i];
  }

  const size_t span = w + lag_max;
  std::vector<double> frame_energy;
  for (size_t start = 0; start + span <= n; start += hop) {
    double e0 = 0.0;
    for (size_t j = 0; j < w; ++j) e0 += sq[start + j];
    frame_energy.push_back(e0);
    if (n - start - span < hop) break;  // the next start would pass the end (or overflow)
  }
  double e_max = 0.0;
  for (double e : frame_energy) e_max = std::max(e_max, e);
  const double threshold = 0.01 * e_max;

  std::vector<double> cross(n_blocks * kBlock), energy(n_blocks * kBlock);
  double sum = 0.0;
  size_t count = 0;
  for (size_t k = 0; k < frame_energy.size(); ++k) {
    const double e0 = frame_energy[k];
    if (!(e0 > threshold)) continue;
    const size_t start = k * hop;
    frame_sums(x.data() + start, sq.data() + start, w, lag_min, n_blocks, cross.data(),
               energy.data());
    double r_best = 0.0;
    for (size_t i = 0; i < n_lags; ++i) {
      const double el = energy[i];
      if (el > 0.0) {
        const double r = cross[i] / std::sqrt(e0 * el);
        if (r > r_best) r_best = r;
      }
    }
    const double r = std::clamp(r_best, 0.000001, 0.999999);
    sum += 10.0 * std::log10(r / (1.0 - r));
    ++count;
  }
  if (count == 0) throw EngineError::unreliable("hnr", "no non-silent frames");
  return static_cast<float>(sum / static_cast<double>(count));
}

}  // namespace vonel::clinical
