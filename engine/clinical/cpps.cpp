// Smoothed cepstral peak prominence: per frame, the height of the power-cepstrum peak in the range
// of voice periods above a robust trend line of the cepstrum, averaged over frames.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "clinical/centred.hpp"
#include "clinical/clinical.hpp"
#include "clinical/select.hpp"
#include "dsp/fft.hpp"
#include "dsp/simd.hpp"
#include "base/numeric.hpp"
#include "dsp/windowing.hpp"
#include "error/error.hpp"

namespace vonel::clinical {

namespace detail {

// A radix selection, one byte at a time from the top: each pass counts the byte, keeps the keys
// of the bucket that holds rank k and moves on to the next byte.
double kth_smallest_nonnegative(std::vector<uint64_t>& keys, size_t k) {
  size_t size = keys.size();
  for (int shift = 56;; shift -= 8) {
    uint32_t counts[256] = {};
    for (size_t i = 0; i < size; ++i) ++counts[(keys[i] >> shift) & 0xff];
    uint32_t bucket = 0;
    while (k >= counts[bucket]) k -= counts[bucket++];
    size_t kept = 0;
    for (size_t i = 0; i < size; ++i) {
      const uint64_t key = keys[i];
      keys[kept] = key;
      kept += ((key >> shift) & 0xff) == bucket;
    }
    size = kept;
    if (shift == 0 || size <= 16) break;
  }
  std::nth_element(keys.begin(), keys.begin() + static_cast<std::ptrdiff_t>(k),
                   keys.begin() + static_cast<std::ptrdiff_t>(size));
  double v;
  std::memcpy(&v, &keys[k], sizeof v);
  return v;
}

}  // namespace detail

namespace {

// Seconds (or a rate ratio) to a quefrency index: 32-bit product or quotient, truncated.
int64_t index_of(float value) { return base::saturating_cast<int64_t>(value); }

struct Line {
  double a = 0;  // intercept
  double b = 0;  // slope
};

// Least squares reweighted by Tukey's biweight: five rounds at most, the first with unit weights;
// a degenerate round keeps the previous line. Points are (x0 + i, y[i]).
//
// The weighted sums run in four interleaved lanes (point i in lane i mod 4), added together in lane
// order at the end: the same result on every machine, and four independent chains per sum.
class RobustLine {
 public:
  explicit RobustLine(size_t m) : w_(padded(m), 0.0), x_(padded(m), 0.0), r_(m), abs_r_(m) {
    for (size_t i = 0; i < m; ++i) x_[i] = static_cast<double>(i);
  }

  Line fit(double x0, const double* y) {
    const size_t m = r_.size();
    std::fill(w_.begin(), w_.begin() + static_cast<std::ptrdiff_t>(m), 1.0);
    y_.assign(y, y + m);
    y_.resize(w_.size(), 0.0);  // padding points have weight 0
    for (size_t i = 0; i < m; ++i) x_[i] = x0 + static_cast<double>(i);
    Line line;
    for (int round = 0; round < 5; ++round) {
      f64x4 S{}, Sx{}, Sy{}, Sxx{}, Sxy{};
      for (size_t i = 0; i < w_.size(); i += 4) {
        const f64x4 w = load(&w_[i]), x = load(&x_[i]), yy = load(&y_[i]);
        const f64x4 wx = w * x;
        S += w;
        Sx += wx;
        Sy += w * yy;
        Sxx += w * (x * x);
        Sxy += wx * yy;
      }
      const double s = lanes(S), sx = lanes(Sx), sy = lanes(Sy), sxx = lanes(Sxx), sxy = lanes(Sxy);
      const double D = s * sxx - sx * sx;
      if (std::fabs(D) < 1e-12) break;
      line.b = (s * sxy - sx * sy) / D;
      line.a = (sy - sx * line.b) / s;
      bool comparable = true;
      for (size_t i = 0; i < m; ++i) {
        r_[i] = y_[i] - (line.a + line.b * x_[i]);
        const double magnitude = std::fabs(r_[i]);
        comparable &= !std::isnan(magnitude);
        std::memcpy(&abs_r_[i], &magnitude, sizeof magnitude);
      }
      if (!comparable) assertion_failed("cpps: trend residuals are not comparable");
      // The upper middle of the sorted absolute residuals; selecting it gives the same value.
      const double mad = detail::kth_smallest_nonnegative(abs_r_, m / 2);
      const double scale = 6.945981 * std::max(mad, 1e-9);
      for (size_t i = 0; i < m; ++i) {
        const double u = r_[i] / scale;
        const double v = 1.0 - u * u;
        w_[i] = std::fabs(u) < 1.0 ? v * v : 0.0;
      }
    }
    return line;
  }

 private:
  using f64x4 = dsp::simd::f64x4;
  static size_t padded(size_t m) { return (m + 3) / 4 * 4; }
  static f64x4 load(const double* p) {
    f64x4 v;
    std::memcpy(&v, p, sizeof v);
    return v;
  }
  static double lanes(f64x4 v) { return ((v[0] + v[1]) + v[2]) + v[3]; }

  std::vector<double> w_, x_, y_, r_;
  std::vector<uint64_t> abs_r_;  // bit patterns of the absolute residuals
};

}  // namespace

float cpps(const audio::Audio& audio, const CppsParams& params) {
  // Without its offset: a constant would lift the lowest bins of every frame's spectrum.
  const audio::Samples mono = detail::centred_mono_samples(audio);
  const float fs = static_cast<float>(audio.sample_rate);
  // The same stretch of time at every rate ...
  const size_t N = base::round_to<size_t>(params.frame_seconds * fs);
  if (mono.size() < N)
    throw EngineError::unreliable("cpps", "signal shorter than one analysis frame");

  // ... and the same band: the bins up to band_hz (or to the Nyquist frequency, below it) are the
  // whole spectrum of the frame as a band-limited signal of 2 K samples, whose cepstrum has 2 K
  // points. It is formed on a grid kFiner times as fine, the spectrum padded with zeros (which
  // interpolates the cepstrum between its own points), so that the smoothing and the peak search
  // see quefrency in steps well below their own widths whatever the rate. The trend line is fitted
  // to the cepstrum's own points, every kFiner-th: those between them add no information.
  constexpr size_t kFiner = 4;
  const size_t K = std::min(
      base::round_to<size_t>(static_cast<double>(params.band_hz) * static_cast<double>(N) /
                             static_cast<double>(fs)),
      N / 2);
  const size_t M = 2 * kFiner * K;  // 0 when no bin lies in the band
  // The rates of the two quefrency grids: 2 K and M points over the frame's duration.
  const double duration = static_cast<double>(std::max<size_t>(N, 1)) / static_cast<double>(fs);
  const float f_own = static_cast<float>(static_cast<double>(2 * K) / duration);
  const float f_fine = static_cast<float>(static_cast<double>(M) / duration);
  const int64_t last = static_cast<int64_t>(std::min<size_t>(M, INT64_MAX)) - 1;
  const int64_t finer = static_cast<int64_t>(kFiner);
  // The peak search on the fine grid, the trend fit on the cepstrum's own.
  const int64_t q_lo = index_of(f_fine / params.pitch_ceiling_hz);
  const int64_t q_hi = std::min(last, index_of(f_fine / params.pitch_floor_hz));
  const int64_t t_lo = std::max<int64_t>(index_of(params.trend_lo_seconds * f_own), 1);
  const int64_t t_hi = std::min(static_cast<int64_t>(K), index_of(params.trend_hi_seconds * f_own));
  if (K < 2 || q_hi <= q_lo || t_lo >= t_hi)
    throw EngineError::unreliable("cpps", "degenerate quefrency ranges");
  // From here on 0 <= q_lo < q_hi <= M - 1, 1 <= t_lo < t_hi <= K and N >= 2 K >= 4.
  const size_t hop = std::max<size_t>(base::saturating_cast<size_t>(params.hop_seconds * fs), 1);
  const int64_t width = index_of(params.smoothing_seconds * f_fine);
  const int64_t H = width >= 2 ? width / 2 : 0;

  const std::vector<float> window = dsp::windowing::hann(N);
  // Planned for this call: the frame length follows the rate, and the thread's plan cache would
  // keep a plan for every length ever asked for.
  dsp::fft::RealForward32 forward(N);
  dsp::fft::RealInverse32 inverse(M);

  // Only the quefrencies that the peak search and the trend fit read are squared and smoothed; the
  // smoothing itself reads up to H further on either side.
  const int64_t used_lo = std::min(q_lo, finer * t_lo), used_hi = std::max(q_hi, finer * t_hi);
  const int64_t read_lo = std::max<int64_t>(used_lo - H, 0);
  const int64_t read_hi = std::min(last, used_hi + H);
  std::vector<double> power(static_cast<size_t>(read_hi - read_lo + 1));
  // The power cepstrum at q, averaged over the H points on either side that the cepstrum has.
  const auto smoothed = [&](int64_t q) {
    if (H == 0) return power[static_cast<size_t>(q - read_lo)];
    const int64_t lo = std::max<int64_t>(q - H, 0), hi = std::min(last, q + H);
    double s = 0.0;
    for (int64_t i = lo; i <= hi; ++i) s += power[static_cast<size_t>(i - read_lo)];
    return s / static_cast<double>(hi - lo + 1);
  };
  std::vector<double> db(static_cast<size_t>(t_hi - t_lo + 1));
  std::vector<float> log_power(K + 1);
  RobustLine trend(db.size());

  double sum = 0.0;
  size_t frames = 0;
  for (size_t start = 0; start + N <= mono.size(); start += hop) {
    float* in = forward.in();
    for (size_t i = 0; i < N; ++i) in[i] = mono[start + i] * window[i];
    forward.execute();
    const std::complex<float>* X = forward.out();
    // The band's mean log level (bin K, the band's own Nyquist bin, counted once, the others
    // twice) is the cepstrum at quefrency 0: the frame's gain, no part of its periodicity. Taken
    // out, it reaches no other quefrency through the interpolation, and a flat spectrum (digital
    // silence) leaves a cepstrum of zeros.
    double level = 0.0;
    for (size_t k = 0; k <= K; ++k) {
      const float re = X[k].real(), im = X[k].imag();
      log_power[k] = std::log(re * re + im * im + 1e-12f);
      level += (k == 0 || k == K ? 1.0 : 2.0) * static_cast<double>(log_power[k]);
    }
    const float mean = static_cast<float>(level / static_cast<double>(2 * K));
    std::complex<float>* L = inverse.in();  // the transform overwrites it: filled every frame
    for (size_t k = 0; k < K; ++k) L[k] = {log_power[k] - mean, 0.0f};
    // Bin K stands for itself and its mirror in the band-limited frame; in the finer transform
    // the two are distinct bins, so each carries half.
    L[K] = {0.5f * (log_power[K] - mean), 0.0f};
    std::fill(L + K + 1, L + M / 2 + 1, std::complex<float>{});  // the padding above the band
    inverse.execute();
    const float* c = inverse.out();
    for (int64_t q = read_lo; q <= read_hi; ++q) {
      const double v = static_cast<double>(c[q]);
      power[static_cast<size_t>(q - read_lo)] = v * v;
    }
    // The peak, found on the smoothed power (the dB scale keeps its order); of equal maxima the
    // lowest quefrency.
    int64_t q_peak = q_lo;
    double s_peak = smoothed(q_lo);
    for (int64_t q = q_lo + 1; q <= q_hi; ++q) {
      const double s = smoothed(q);
      if (s > s_peak) {
        s_peak = s;
        q_peak = q;
      }
    }
    for (int64_t t = t_lo; t <= t_hi; ++t)
      db[static_cast<size_t>(t - t_lo)] = 10.0 * std::log10(smoothed(finer * t) + 1e-12);
    const Line line = trend.fit(static_cast<double>(t_lo), db.data());
    const double at_peak = static_cast<double>(q_peak) / static_cast<double>(kFiner);
    sum += 10.0 * std::log10(s_peak + 1e-12) - (line.a + line.b * at_peak);
    ++frames;
    if (mono.size() - start - N < hop) break;  // the next start would pass the end (or overflow)
  }
  if (frames == 0) throw EngineError::unreliable("cpps", "no frames");
  return static_cast<float>(sum / static_cast<double>(frames));
}

}  // namespace vonel::clinical
