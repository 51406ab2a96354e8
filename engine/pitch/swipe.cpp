// SWIPE, prime-harmonic variant. Every pitch candidate on a 1/96-octave grid is scored by the
// correlation of a square-root loudness spectrum, sampled on an ERB-spaced frequency grid, with a
// cosine kernel peaking at the candidate's first and prime harmonics. Spectra come from several
// power-of-two windows, each candidate taking its strength from the one or two windows best matched
// to its period; the strongest candidate at each output time, refined on a finer grid, wins.
//
// All arithmetic after the mixdown is in 64-bit floats.
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>

#include "dsp/fft.hpp"
#include "dsp/limits.hpp"
#include "error/refusal.hpp"
#include "pitch/internal.hpp"

namespace vonel::pitch {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kTwoPi = 2.0 * std::numbers::pi;

// The longest window: 2^20 samples. Eight periods of the lowest allowed floor (10 Hz) at 384 kHz
// take 2^18; each window costs some forty bytes per sample (window, transform, spline), so the
// largest stays near 40 MB.
constexpr size_t kMaxSwipeWindow = size_t{1} << 20;

// Which whole numbers up to a bound are prime (a sieve of Eratosthenes), made once per call for
// the largest harmonic number any candidate may use.
class Primes {
 public:
  explicit Primes(size_t top) : composite_(top + 1, false) {
    composite_[0] = true;
    if (top >= 1) composite_[1] = true;
    for (size_t i = 2; i * i <= top; ++i)
      if (!composite_[i])
        for (size_t j = i * i; j <= top; j += i) composite_[j] = true;
  }
  bool operator()(size_t j) const { return j < composite_.size() && !composite_[j]; }

 private:
  std::vector<bool> composite_;
};

// The largest harmonic number of candidate frequency pc: 1 and the primes up to it carry the
// kernel's peaks.
double harmonic_limit(double pc, const std::vector<double>& fe) { return std::floor(fe.back() / pc - 0.75); }

// The normalised kernel of candidate frequency pc over the ERB frequencies fe, as its nonzero
// (index, value) pairs in index order; empty when the kernel has no positive part.
std::vector<std::pair<size_t, double>> candidate_kernel(double pc, const std::vector<double>& fe,
                                                        const Primes& primes) {
  const size_t r_count = fe.size();
  const double nh = harmonic_limit(pc, fe);
  std::vector<double> k(r_count, 0.0);
  // A frequency is shaped only by the harmonics within 0.75 of its own harmonic number q, taken
  // in increasing order: at most two of them, so the work does not grow with the harmonic count
  // (which grows with the sample rate).
  for (size_t r = 0; r < r_count; ++r) {
    const double q = fe[r] / pc;
    const double first = std::max(std::floor(q - 0.75), 1.0), last = std::floor(q + 0.75);
    for (double jd = first; jd <= last; jd += 1.0) {
      const size_t j = static_cast<size_t>(jd);
      if (j != 1 && !(jd <= nh && primes(j))) continue;
      const double a = std::fabs(q - jd);
      if (a < 0.25)
        k[r] = std::cos(kTwoPi * q);
      else if (a < 0.75)
        k[r] += std::cos(kTwoPi * q) / 2.0;
    }
  }
  double power = 0.0;
  for (size_t r = 0; r < r_count; ++r) {
    k[r] *= std::sqrt(1.0 / fe[r]);
    if (k[r] > 0.0) power += k[r] * k[r];
  }
  std::vector<std::pair<size_t, double>> out;
  if (power == 0.0) return out;
  const double norm = std::sqrt(power);
  for (size_t r = 0; r < r_count; ++r)
    if (k[r] != 0.0) out.push_back({r, k[r] / norm});
  return out;
}

// Loudness of one window size: magnitude spectrum, cubic spline through it, square root at the
// ERB frequencies, normalised to unit energy per frame.
class Loudness {
 public:
  Loudness(size_t ws, double sr, const std::vector<double>& fe)
      : n_(ws / 2 + 1), hs_(sr / static_cast<double>(ws)), fe_(fe), m_(n_), diag_(n_), rhs_(n_) {
    // Where each ERB frequency falls between the spectrum's bins (frequencies beyond the Nyquist
    // frequency, or below 0, keep loudness 0).
    for (size_t r = 0; r < fe.size(); ++r) {
      if (!(fe[r] >= 0.0 && fe[r] <= sr / 2.0)) continue;
      const size_t p = std::min(static_cast<size_t>(std::floor(fe[r] / hs_)), n_ - 2);
      at_.push_back({r, p, fe[r] - static_cast<double>(p) * hs_});
    }
    // The elimination's pivots do not depend on the data.
    if (n_ >= 5) {
      diag_[2] = 4.0;
      for (size_t p = 3; p + 3 <= n_; ++p) diag_[p] = 4.0 - 1.0 / diag_[p - 1];
    }
  }

  // L (fe.size() values) of the magnitudes y (ws/2 + 1 values).
  void run(const double* y, double* l) {
    second_derivatives(y);
    const double hs = hs_;
    std::fill(l, l + fe_.size(), 0.0);
    for (const Point& pt : at_) {
      const size_t p = pt.p;
      const double u = pt.u;
      const double v = y[p] + u * ((y[p + 1] - y[p]) / hs - hs * (2.0 * m_[p] + m_[p + 1]) / 6.0) +
                       u * u * m_[p] / 2.0 + u * u * u * (m_[p + 1] - m_[p]) / (6.0 * hs);
      l[pt.r] = std::sqrt(std::max(v, 0.0));
    }
    double energy = 0.0;
    for (size_t r = 0; r < fe_.size(); ++r) energy += l[r] * l[r];
    if (energy > 0.0) {
      const double norm = std::sqrt(energy);
      for (size_t r = 0; r < fe_.size(); ++r) l[r] /= norm;
    }
  }

 private:
  struct Point {
    size_t r;  // ERB index
    size_t p;  // spline piece
    double u;  // offset into the piece, Hz
  };

  // Not-a-knot spline: second derivatives M[0 .. n-1].
  void second_derivatives(const double* y) {
    const size_t n = n_;
    const double hs2 = hs_ * hs_;
    if (n == 2) {
      m_[0] = m_[1] = 0.0;
      return;
    }
    if (n == 3) {
      m_[0] = m_[1] = m_[2] = (y[0] - 2.0 * y[1] + y[2]) / hs2;
      return;
    }
    m_[1] = (y[0] - 2.0 * y[1] + y[2]) / hs2;
    m_[n - 2] = (y[n - 3] - 2.0 * y[n - 2] + y[n - 1]) / hs2;
    if (n >= 5) {
      for (size_t p = 2; p + 3 <= n; ++p) rhs_[p] = 6.0 * (y[p - 1] - 2.0 * y[p] + y[p + 1]) / hs2;
      rhs_[2] -= m_[1];
      rhs_[n - 3] -= m_[n - 2];
      for (size_t p = 3; p + 3 <= n; ++p) rhs_[p] -= rhs_[p - 1] / diag_[p - 1];
      m_[n - 3] = rhs_[n - 3] / diag_[n - 3];
      for (size_t p = n - 3; p-- > 2;) m_[p] = (rhs_[p] - m_[p + 1]) / diag_[p];
    }
    m_[0] = 2.0 * m_[1] - m_[2];
    m_[n - 1] = 2.0 * m_[n - 2] - m_[n - 3];
  }

  size_t n_;
  double hs_;
  const std::vector<double>& fe_;
  std::vector<Point> at_;
  std::vector<double> m_, diag_, rhs_;
};

// Strengths of every candidate of a window in one spectrogram frame: out[i] = the sum over r, in
// order, of kt[r * stride + i] * loud[r], the candidates side by side in vector lanes (stride is
// a multiple of 16; spare columns hold zeros).
using detail::f64x2;
using detail::f64x4;

template <class V>
__attribute__((always_inline)) inline void kernel_strengths(const double* kt, size_t r_count,
                                                            size_t stride, const double* loud,
                                                            double* out) {
  constexpr size_t kLanes = sizeof(V) / sizeof(double);
  for (size_t i = 0; i < stride; i += 4 * kLanes) {
    V acc[4] = {};
    for (size_t r = 0; r < r_count; ++r) {
      const double l = loud[r];
      const double* row = kt + r * stride + i;
#pragma GCC unroll 4
      for (size_t b = 0; b < 4; ++b) {
        V k;
        std::memcpy(&k, row + b * kLanes, sizeof k);
        acc[b] += k * l;
      }
    }
    std::memcpy(out + i, acc, sizeof acc);
  }
}

using KernelStrengths = void (*)(const double*, size_t, size_t, const double*, double*);
void kernel_strengths_portable(const double* kt, size_t r_count, size_t stride,
                               const double* loud, double* out) {
  kernel_strengths<f64x2>(kt, r_count, stride, loud, out);
}
VONEL_AVX2 void kernel_strengths_avx2(const double* kt, size_t r_count, size_t stride,
                                      const double* loud, double* out) {
  kernel_strengths<f64x4>(kt, r_count, stride, loud, out);
}
const KernelStrengths best_kernel_strengths =
    dsp::simd::choose<KernelStrengths>(&kernel_strengths_portable, &kernel_strengths_avx2);

// One window size's share of the strengths: the candidates it selects with their weights, and
// their strength in each of its spectrogram frames (frame-major), stamped tau.
struct WindowStrengths {
  std::vector<size_t> cands;
  std::vector<double> mu;
  std::vector<double> tau;
  std::vector<double> strength;  // strength[m * cands.size() + i]
  size_t cursor = 1;             // interpolation position, advancing with the output time
};

}  // namespace

std::vector<PitchFrame> swipe(const audio::Audio& audio, const PitchParams& params) {
  detail::check_floor("swipe", params.min_freq_hz);
  const size_t n = audio.channels == 0 ? 0 : audio.samples.size() / audio.channels;
  if (!(params.hop_size_seconds > 0.0f) || !(params.max_freq_hz > params.min_freq_hz) || n == 0 ||
      !(params.min_freq_hz > 0.0f))
    return {};
  const double sr = static_cast<double>(audio.sample_rate);
  const double hop = params.hop_size_seconds;
  const double fmin = params.min_freq_hz, fmax = params.max_freq_hz;
  const double a = std::round(std::log2(8.0 * sr / fmin));
  const double b = std::round(std::log2(8.0 * sr / fmax));
  if (!(a <= 30.0) || !(b >= 1.0) || !(a >= b)) return {};
  // The output has one frame per hop: a hop below one sample would ask for more frames than the
  // signal has samples, without bound as the hop shrinks.
  if (hop * sr < 1.0)
    refusal::refuse("swipe", "hop_size_seconds", "at least one sample period",
                    params.hop_size_seconds);
  // The largest window spans eight periods of the floor, so it grows with the sample rate, and a
  // header may claim up to 2^32 - 1 Hz: a window beyond the limit is refused before its
  // transforms and spectra are sized.
  dsp::check_frame_length(size_t{1} << static_cast<size_t>(a), "swipe window length", kMaxSwipeWindow);

  const detail::MonoSignal mono(audio);
  const std::span<const float> x = mono.view();

  // Candidates, 1/96 octave apart from the floor.
  const double dlog = 1.0 / 96.0;
  const size_t c_top = static_cast<size_t>(std::floor((std::log2(fmax) - std::log2(fmin)) / dlog));
  std::vector<double> lc(c_top + 1), pc(c_top + 1);
  for (size_t c = 0; c <= c_top; ++c) {
    lc[c] = std::log2(fmin) + static_cast<double>(c) / 96.0;
    pc[c] = std::exp2(lc[c]);
  }
  // Window sizes, largest first, and each candidate's position among them.
  const size_t n_windows = static_cast<size_t>(a - b) + 1;
  std::vector<size_t> ws(n_windows);
  for (size_t w = 0; w < n_windows; ++w) ws[w] = size_t{1} << static_cast<size_t>(a - double(w));
  const double log_po0 = std::log2(8.0 * sr / static_cast<double>(ws[0]));
  std::vector<double> dpos(c_top + 1);
  for (size_t c = 0; c <= c_top; ++c) dpos[c] = (lc[c] + 1.0) - log_po0;
  // ERB-spaced frequencies from a quarter of the lowest candidate to the Nyquist frequency.
  const double e_lo = 21.4 * std::log10(1.0 + pc[0] * 0.25 / 229.0);
  const double e_hi = 21.4 * std::log10(1.0 + sr * 0.5 / 229.0);
  const size_t r_count = static_cast<size_t>(std::floor((e_hi - e_lo) / 0.1)) + 1;
  std::vector<double> fe(r_count);
  for (size_t r = 0; r < r_count; ++r)
    fe[r] = (std::pow(10.0, (e_lo + static_cast<double>(r) * 0.1) / 21.4) - 1.0) * 229.0;
  const size_t t_count = static_cast<size_t>(std::floor((static_cast<double>(n) / sr) / hop)) + 1;

  // Each candidate's kernel, made when a window first selects it (at most two windows do).
  std::vector<std::vector<std::pair<size_t, double>>> kernels(c_top + 1);
  std::vector<bool> have_kernel(c_top + 1, false);
  // The lowest candidate has the most harmonics.
  const Primes primes(static_cast<size_t>(std::max(harmonic_limit(pc[0], fe), 0.0)));

  std::vector<WindowStrengths> windows(n_windows);
  std::vector<double> loud(r_count);
  for (size_t w = 0; w < n_windows; ++w) {
    const size_t size = ws[w];
    const double iw = static_cast<double>(w + 1);
    WindowStrengths& out = windows[w];
    for (size_t c = 0; c <= c_top; ++c) {
      const double dd = dpos[c] - iw;
      bool take = false;
      double mu = 1.0;
      if (w + 1 == n_windows) {
        take = dd > -1.0;
        if (take && dpos[c] < iw) mu = 1.0 - std::fabs(dd);
      } else if (w > 0) {
        take = std::fabs(dd) < 1.0;
        mu = 1.0 - std::fabs(dd);
      } else {
        take = dd < 1.0;
        if (take && dpos[c] > iw) mu = 1.0 - std::fabs(dd);
      }
      if (!take) continue;
      out.cands.push_back(c);
      out.mu.push_back(mu);
      if (!have_kernel[c]) {
        kernels[c] = candidate_kernel(pc[c], fe, primes);
        have_kernel[c] = true;
      }
    }

    const size_t dn = static_cast<size_t>(std::round(4.0 * sr / (8.0 * sr / double(size))));
    const size_t half = size / 2;
    std::vector<double> h(size);
    for (size_t q = 0; q < size; ++q)
      h[q] = 0.5 * (1.0 - std::cos(kTwoPi * static_cast<double>(q + 1) / static_cast<double>(size + 1)));
    const size_t n_frames = (n + dn) / dn + 1;
    out.tau.resize(n_frames);
    const size_t nc = out.cands.size();
    out.strength.assign(n_frames * nc, 0.0);
    auto& fft = dsp::fft::RealForward64::get(size);
    Loudness loudness(size, sr, fe);
    std::vector<double> mag(half + 1);
    // The window's kernels side by side (r-major, candidates padded to a multiple of 16): a
    // zero kernel value adds an exact 0 to a finite loudness, so the whole grid can be summed;
    // a frame whose loudness is not all finite takes the kernels' nonzero values only.
    const size_t stride = (nc + 15) / 16 * 16;
    std::vector<double> kt(r_count * stride, 0.0), row_all(stride);
    for (size_t i = 0; i < nc; ++i)
      for (const auto& [r, kv] : kernels[out.cands[i]]) kt[r * stride + i] = kv;
    // The padded signal (half zeros, x, dn + half zeros) is read through its frames directly.
    for (size_t m = 0; m < n_frames; ++m) {
      const size_t start = m * dn;  // in padded coordinates; x begins at `half`
      // The frame's mean, over the samples of the signal that it holds (the padding stays zero),
      // is taken out first: a constant is no harmonic, and left in, the window spreads it over
      // the lowest bins, whose loudness then dilutes every candidate's strength. The sum of a
      // constant is exact, so a constant frame becomes exactly zero.
      const size_t lo = std::max(start, half), hi = std::min(start + size, half + n);
      double mean = 0.0;
      if (lo < hi) {
        for (size_t pos = lo; pos < hi; ++pos) mean += static_cast<double>(x[pos - half]);
        mean /= static_cast<double>(hi - lo);
      }
      double* in = fft.in();
      for (size_t q = 0; q < size; ++q) {
        const size_t pos = start + q;
        const double s = pos >= lo && pos < hi ? static_cast<double>(x[pos - half]) - mean : 0.0;
        in[q] = s * h[q];
      }
      fft.execute();
      const std::complex<double>* bins = fft.out();
      for (size_t k = 0; k <= half; ++k) {
        const double re = bins[k].real(), im = bins[k].imag();
        mag[k] = std::sqrt(re * re + im * im);
      }
      // The frame's centre: sample m dn of the signal itself (the padding shifts its start only).
      out.tau[m] = static_cast<double>(m * dn) / sr;
      loudness.run(mag.data(), loud.data());
      double* row = out.strength.data() + m * nc;
      bool finite = true;
      for (size_t r = 0; r < r_count; ++r) finite &= std::isfinite(loud[r]);
      if (finite && nc > 0) {
        best_kernel_strengths(kt.data(), r_count, stride, loud.data(), row_all.data());
        std::copy(row_all.begin(), row_all.begin() + nc, row);
      } else {
        for (size_t i = 0; i < nc; ++i) {
          double s = 0.0;
          for (const auto& [r, kv] : kernels[out.cands[i]]) s += kv * loud[r];
          row[i] = s;
        }
      }
    }
  }

  // Decision at each output time: sum the windows' interpolated strengths per candidate (in
  // window order, from 0), take the strongest finite one and refine it on a 1/768-octave grid.
  std::vector<PitchFrame> track;
  track.reserve(t_count);
  std::vector<double> col(c_top + 1);
  for (size_t k = 0; k < t_count; ++k) {
    const double t = hop * static_cast<double>(k);
    std::fill(col.begin(), col.end(), 0.0);
    for (WindowStrengths& win : windows) {
      const size_t f = win.tau.size(), nc = win.cands.size();
      if (f < 2 || t < win.tau[0] || t > win.tau[f - 1]) {
        for (size_t i = 0; i < nc; ++i) col[win.cands[i]] += kNaN * win.mu[i];
        continue;
      }
      while (win.tau[win.cursor] < t) ++win.cursor;
      const size_t m = win.cursor;
      const double g = (t - win.tau[m - 1]) / (win.tau[m] - win.tau[m - 1]);
      const double* s0 = win.strength.data() + (m - 1) * nc;
      const double* s1 = win.strength.data() + m * nc;
      for (size_t i = 0; i < nc; ++i)
        col[win.cands[i]] += ((1.0 - g) * s0[i] + g * s1[i]) * win.mu[i];
    }
    size_t best = 0;
    bool found = false;
    for (size_t c = 0; c <= c_top; ++c)
      if (std::isfinite(col[c]) && (!found || col[c] > col[best])) {
        best = c;
        found = true;
      }
    PitchFrame frame{t, 0.0f, 0.0f};
    if (found) {
      frame.voicing = static_cast<float>(std::clamp(col[best], 0.0, 1.0));
      double freq = pc[best];
      if (best > 0 && best < c_top) {
        // Parabola through the neighbours, on the abscissa of relative period change.
        const double x0 = kTwoPi * ((1.0 / pc[best - 1]) / (1.0 / pc[best]) - 1.0);
        const double x2 = kTwoPi * ((1.0 / pc[best + 1]) / (1.0 / pc[best]) - 1.0);
        const double x1 = 0.0;
        const double y0 = col[best - 1], y1 = col[best], y2 = col[best + 1];
        const double den = (x0 - x1) * (x0 - x2) * (x1 - x2);
        const double pa = (x2 * (y1 - y0) + x1 * (y0 - y2) + x0 * (y2 - y1)) / den;
        const double pb = (x2 * x2 * (y0 - y1) + x1 * x1 * (y2 - y0) + x0 * x0 * (y1 - y2)) / den;
        const double pc0 =
            (x1 * x2 * (x1 - x2) * y0 + x2 * x0 * (x2 - x0) * y1 + x0 * x1 * (x0 - x1) * y2) / den;
        const size_t fine = static_cast<size_t>(
            std::floor((std::log2(pc[best + 1]) - std::log2(pc[best - 1])) / (1.0 / 768.0)));
        double top = -std::numeric_limits<double>::infinity();
        size_t arg = 0;
        for (size_t gi = 0; gi <= fine; ++gi) {
          const double ff = std::exp2(lc[best - 1] + static_cast<double>(gi) / 768.0);
          const double z = kTwoPi * ((1.0 / ff) / (1.0 / pc[best]) - 1.0);
          const double val = (pa * z + pb) * z + pc0;
          if (val > top) {
            top = val;
            arg = gi;
          }
        }
        freq = std::exp2(lc[best - 1] + static_cast<double>(arg) / 768.0);
      }
      frame.frequency_hz = static_cast<float>(freq);
    }
    track.push_back(frame);
  }
  return track;
}

}  // namespace vonel::pitch
