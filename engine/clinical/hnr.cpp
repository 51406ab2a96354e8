// Harmonics-to-noise ratio by cross-correlation in the time domain.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "clinical/centred.hpp"
#include "clinical/clinical.hpp"
#include "base/numeric.hpp"
#include "dsp/interpolate.hpp"
#include "dsp/simd.hpp"
#include "error/error.hpp"

namespace vonel::clinical {

namespace {

// The cross sums of one frame are formed for a block of consecutive lags at once, one vector lane
// per lag, so each lag's sum is exactly the sequential one (its own terms in index order) whatever
// the vector width. kBlock lags per block; the signal is padded so a block may overrun the last
// lag.
using dsp::simd::f64x4;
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

VONEL_AVX2 void frame_sums_avx2(const double* x, const double* sq, size_t w, size_t lag_min,
                                size_t n_blocks, double* cross, double* energy) {
  for (size_t k = 0; k < n_blocks; ++k)
    block_sums(x, sq, w, lag_min + k * kBlock, cross + k * kBlock, energy + k * kBlock);
}

const FrameSums frame_sums = dsp::simd::choose<FrameSums>(&frame_sums_generic, &frame_sums_avx2);

EngineError too_short() {
  return EngineError::unreliable("hnr", "signal too short for the requested pitch range");
}

// A period that is no whole number of samples falls between two lags, where neither reaches the
// voice's correlation. Between lags, the frame is correlated with its lagged stretch delayed by a
// fraction of a sample through the Hann-windowed sinc (dsp/interpolate.hpp) reaching kDepth lags
// to either side (its weights h sum to 1): the cross sum is h . c (c the whole-lag cross sums) over the
// delayed stretch's own energy, a true correlation, never above 1. (The whole-lag ratios, or the
// whole-lag energies, read between lags are no band-limited function of the lag: read so, a voice
// rich in high harmonics comes out cleaner than it is. They serve to find the peak.)
constexpr size_t kDepth = 12;

// out[j] = the sum over k < n_h of h[k] * xs[k + j], for j < w: a stretch delayed through the
// taps h, each sum in k order (eight of them side by side in two-lane vectors, which every x86-64
// and Arm unit holds in one register).
using dsp::simd::f64x2;
void delay(const double* xs, const double* h, size_t n_h, size_t w, double* out) {
  size_t j = 0;
  for (; j + 8 <= w; j += 8) {
    f64x2 acc[4] = {};
    for (size_t k = 0; k < n_h; ++k) {
      const double hk = h[k];
#pragma GCC unroll 4
      for (size_t b = 0; b < 4; ++b) {
        f64x2 v;
        std::memcpy(&v, xs + k + j + 2 * b, sizeof v);
        acc[b] += hk * v;
      }
    }
    std::memcpy(out + j, acc, sizeof acc);
  }
  for (; j < w; ++j) {
    double acc = 0.0;
    for (size_t k = 0; k < n_h; ++k) acc += h[k] * xs[k + j];
    out[j] = acc;
  }
}

// Where g is largest on [a, b], by Brent's search (parabolic steps, golden-section steps where
// those do not shrink the bracket) to within `tol`, started from three points inside it whose
// values are known: the best x0, then x1 and x2 (x2 may repeat x1).
template <typename G>
double argmax_on(G&& g, double a, double b, double x0, double g0, double x1, double g1, double x2,
                 double g2, double tol) {
  constexpr double kGolden = 0.3819660112501051;  // (3 - sqrt 5) / 2
  constexpr double kEps = 1.0e-10;
  double x = x0, w = x1, v = x2;
  double fx = -g0, fw = -g1, fv = -g2;
  double d = 0.0, e = b - a;  // the first step may be the parabola through the three points
  for (int iter = 0; iter < 60; ++iter) {
    const double m = 0.5 * (a + b);
    const double tol1 = kEps * std::fabs(x) + tol / 3.0;
    const double tol2 = 2.0 * tol1;
    if (std::fabs(x - m) <= tol2 - 0.5 * (b - a)) break;
    bool golden = true;
    if (std::fabs(e) > tol1) {
      const double r = (x - w) * (fx - fv);
      double q = (x - v) * (fx - fw);
      double p = (x - v) * q - (x - w) * r;
      q = 2.0 * (q - r);
      if (q > 0.0) p = -p;
      q = std::fabs(q);
      const double previous = e;
      e = d;
      if (std::fabs(p) < std::fabs(0.5 * q * previous) && p > q * (a - x) && p < q * (b - x)) {
        d = p / q;
        const double u = x + d;
        if (u - a < tol2 || b - u < tol2) d = x < m ? tol1 : -tol1;
        golden = false;
      }
    }
    if (golden) {
      e = x < m ? b - x : a - x;
      d = kGolden * e;
    }
    const double u = std::fabs(d) >= tol1 ? x + d : x + (d > 0.0 ? tol1 : -tol1);
    const double fu = -g(u);
    if (fu <= fx) {
      if (u < x) b = x; else a = x;
      v = w, fv = fw;
      w = x, fw = fx;
      x = u, fx = fu;
    } else {
      if (u < x) a = u; else b = u;
      if (fu <= fw || w == x) {
        v = w, fv = fw;
        w = u, fw = fu;
      } else if (fu <= fv || v == x || v == w) {
        v = u, fv = fu;
      }
    }
  }
  return x;
}

}  // namespace

float hnr(const audio::Audio& audio, const HnrParams& params) {
  // A constant offset carries neither harmonic nor noise energy: without it, every lag would
  // correlate by the offset's share of the energy alone.
  const audio::Samples mono = detail::centred_mono_samples(audio);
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
  std::vector<double> ratio(n_lags);
  std::vector<double> c(2 * kDepth + 1), e(2 * kDepth + 1), h(2 * kDepth), delayed(w);
  std::vector<double> tap_cross((2 * kDepth + kBlock) / kBlock * kBlock), tap_energy(tap_cross.size());
  dsp::WindowedSinc interpolator;
  double sum = 0.0;
  size_t count = 0;
  for (size_t k = 0; k < frame_energy.size(); ++k) {
    const double e0 = frame_energy[k];
    if (!(e0 > threshold)) continue;
    const size_t start = k * hop;
    frame_sums(x.data() + start, sq.data() + start, w, lag_min, n_blocks, cross.data(),
               energy.data());
    double r_best = 0.0;
    size_t i_best = n_lags;
    for (size_t i = 0; i < n_lags; ++i) {
      const double el = energy[i];
      ratio[i] = 0.0;
      if (el > 0.0) {
        const double r = cross[i] / std::sqrt(e0 * el);
        ratio[i] = r;
        if (r > r_best) {
          r_best = r;
          i_best = i;
        }
      }
    }
    if (i_best < n_lags && r_best < 0.999999) {
      // The lags around the best one, with those beyond the searched range formed one by one, as
      // far as the signal reaches.
      const size_t L = lag_min + i_best;
      const size_t top = n - start - w;  // the longest lag whose stretch lies in the signal
      const size_t depth = std::min({kDepth, L, top - L});
      if (depth >= 2) {
        const size_t first = L - depth;
        // c[i], e[i]: the cross sum and the lagged energy at lag first + i, from the frame's
        // blocks where they reach (their spare lags past lag_max included: every tap's stretch
        // lies in the signal), the rest by the same kernel.
        const size_t n_taps = 2 * depth + 1;
        const size_t last = first + n_taps - 1;
        const size_t reached = lag_min + n_blocks * kBlock;  // the frame's blocks end before it
        const auto fill = [&](size_t from, size_t to) {
          frame_sums(x.data() + start, sq.data() + start, w, from, (to - from + kBlock) / kBlock, tap_cross.data(),
                     tap_energy.data());
          for (size_t lag = from; lag <= to; ++lag) {
            c[lag - first] = tap_cross[lag - from];
            e[lag - first] = tap_energy[lag - from];
          }
        };
        if (first < lag_min) fill(first, std::min(last, lag_min - 1));
        if (last >= reached) fill(std::max(first, reached), last);
        for (size_t lag = std::max(first, lag_min); lag <= std::min(last, reached - 1); ++lag) {
          c[lag - first] = cross[lag - lag_min];
          e[lag - first] = energy[lag - lag_min];
        }
        interpolator.set_depth(depth);
        const size_t n_h = 2 * depth;
        // For a lag between whole lags: the taps' weights into h, and the index in c and e of the
        // lag of tap 0.
        const auto taps = [&](double lag) {
          const double below = std::floor(lag);
          interpolator.weights(lag - below, h.data());
          return static_cast<size_t>(below) + 1 - depth - first;
        };
        // The peak is found on the cross sum and the energy each read between lags (cheap, close
        // to the delayed stretch's own near the peak) ...
        const auto between = [&](double lag) {
          if (lag == std::floor(lag)) return ratio[static_cast<size_t>(lag) - lag_min];
          const size_t o = taps(lag);
          double sum_c = 0.0, sum_e = 0.0;
          for (size_t k = 0; k < n_h; ++k) {
            sum_c += h[k] * c[o + k];
            sum_e += h[k] * e[o + k];
          }
          return sum_e > 0.0 ? sum_c / std::sqrt(e0 * sum_e) : 0.0;
        };
        // Between whole lags the search stays within the lags that round into the range.
        const double centre = static_cast<double>(L);
        const double a = std::max(centre - 1.0, static_cast<double>(lag_min) - 0.5);
        const double b = std::min(centre + 1.0, static_cast<double>(lag_max) + 0.5);
        // The whole lags next to the best one seed the search, the better one first.
        double x1 = centre - 1.0, x2 = centre + 1.0;
        if (x1 < a) x1 = x2;
        if (x2 > b) x2 = x1;
        if (between(x2) > between(x1)) std::swap(x1, x2);
        const double peak = argmax_on(between, a, b, centre, r_best, x1, between(x1), x2, between(x2), 1e-3);
        // ... and the correlation there is that of the frame with its stretch delayed: the cross
        // sum h . c and the delayed stretch's own energy.
        if (peak != std::floor(peak)) {
          const size_t o = taps(peak);
          delay(x.data() + start + first + o, h.data(), n_h, w, delayed.data());
          double sum_c = 0.0, sum_e = 0.0;
          for (size_t k = 0; k < n_h; ++k) sum_c += h[k] * c[o + k];
          for (size_t j = 0; j < w; ++j) sum_e += delayed[j] * delayed[j];
          if (sum_e > 0.0) r_best = std::max(r_best, sum_c / std::sqrt(e0 * sum_e));
        }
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
