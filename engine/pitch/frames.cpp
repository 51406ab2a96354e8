// The frame grid, the Hann window and the FFT autocorrelation shared by the trackers.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "base/numeric.hpp"
#include "dsp/extrema.hpp"
#include "dsp/limits.hpp"
#include "dsp/simd.hpp"
#include "dsp/windowing.hpp"
#include "error/refusal.hpp"
#include "pitch/internal.hpp"

namespace vonel::pitch {

namespace detail {

using dsp::simd::load;
using dsp::simd::store;

size_t samples_of(float value) { return base::round_to<size_t>(value); }

void check_floor(const char* tracker, float min_freq_hz) {
  if (min_freq_hz < kLowestFloorHz)
    refusal::refuse(tracker, "min_freq_hz", "at least 10 Hz", min_freq_hz);
}

FrameGrid frame_grid(size_t n, float sr, const PitchParams& params, size_t frame_len) {
  FrameGrid g;
  g.frame_len = frame_len;
  g.hop_len = samples_of(params.hop_size_seconds * sr);
  g.lag_min = samples_of(sr / params.max_freq_hz);
  g.lag_max = samples_of(sr / params.min_freq_hz);
  if (n >= frame_len && g.hop_len != 0 && g.lag_min != 0 && g.lag_min < g.lag_max)
    g.n_frames = (n - frame_len) / g.hop_len + 1;
  // A frame longer than the signal yields no frame and costs nothing; one that is analysed must
  // fit the frame length limit before any buffer is sized from it.
  if (g.n_frames > 0) dsp::check_frame_length(frame_len, "pitch frame length");
  return g;
}

size_t lag_subdivisions(float sr) {
  if (!(sr > 0.0f) || sr >= kWholeLagRateHz) return 1;
  return std::min(static_cast<size_t>(std::ceil(kWholeLagRateHz / sr)), kMaxLagSubdivisions);
}

FrameAutocorr::FrameAutocorr(size_t n, size_t max_lag, size_t sub) : n_(n), sub_(std::max<size_t>(sub, 1)) {
  if (n == 0) {
    out_.assign(1, 0.0f);
    return;
  }
  m_ = std::min(max_lag, n - 1);
  fft_len_ = 1;
  while (fft_len_ <= n + m_) fft_len_ *= 2;
  fwd_ = &dsp::fft::RealForward32::get(fft_len_);
  inv_ = &dsp::fft::RealInverse32::get(fft_len_ * sub_);
  // The plans' buffers are shared with every other user of this length on the thread.
  std::fill(fwd_->in(), fwd_->in() + fft_len_, 0.0f);
  out_.resize(sub_ * m_ + 1);
}

const float* FrameAutocorr::run() {
  if (n_ == 0) return out_.data();
  fwd_->execute();
  // Four bins at a time: each power is re * re + im * im, as one bin alone would give it.
  const float* bins = reinterpret_cast<const float*>(fwd_->out());
  float* power = reinterpret_cast<float*>(inv_->in());
  const size_t n_bins = fft_len_ / 2 + 1;
  size_t k = 0;
  for (; k + 4 <= n_bins; k += 4) {
    f32x4 lo, hi;
    std::memcpy(&lo, bins + 2 * k, sizeof lo);
    std::memcpy(&hi, bins + 2 * k + 4, sizeof hi);
    const f32x4 re = __builtin_shufflevector(lo, hi, 0, 2, 4, 6);
    const f32x4 im = __builtin_shufflevector(lo, hi, 1, 3, 5, 7);
    const f32x4 p = re * re + im * im, zero = {};
    const f32x4 out_lo = __builtin_shufflevector(p, zero, 0, 4, 1, 5);
    const f32x4 out_hi = __builtin_shufflevector(p, zero, 2, 6, 3, 7);
    std::memcpy(power + 2 * k, &out_lo, sizeof out_lo);
    std::memcpy(power + 2 * k + 4, &out_hi, sizeof out_hi);
  }
  for (; k < n_bins; ++k) {
    const float re = bins[2 * k], im = bins[2 * k + 1];
    power[2 * k] = re * re + im * im;
    power[2 * k + 1] = 0.0f;
  }
  if (sub_ > 1) {
    // Read between the lags: the spectrum padded with zeros, the shorter transform's Nyquist
    // term shared between its two sides (it is now a frequency below the Nyquist of the longer).
    power[2 * (n_bins - 1)] *= 0.5f;
    std::fill(power + 2 * n_bins, power + 2 * (fft_len_ * sub_ / 2 + 1), 0.0f);
  }
  inv_->execute();
  // The padded inverse sums the same terms at finer steps: the scale stays 1 / fft_len_.
  const float scale = 1.0f / static_cast<float>(fft_len_);
  const float* r = inv_->out();
  const size_t n_out = out_.size();
  k = 0;
  for (; k + 4 <= n_out; k += 4) {
    f32x4 v;
    std::memcpy(&v, r + k, sizeof v);
    v *= scale;
    std::memcpy(out_.data() + k, &v, sizeof v);
  }
  for (; k < n_out; ++k) out_[k] = r[k] * scale;
  return out_.data();
}

namespace {

std::vector<float> autocorr_read(std::span<const float> x, size_t max_lag, size_t sub) {
  FrameAutocorr ac(x.size(), max_lag, sub);
  if (!x.empty()) std::copy(x.begin(), x.end(), ac.input());
  const float* r = ac.run();
  return {r, r + ac.n_lags()};
}

}  // namespace

WindowedAutocorr::WindowedAutocorr(size_t len, size_t max_lag, size_t sub)
    : w_(dsp::windowing::hann(len)),
      rw_(autocorr_read(w_, max_lag, sub)),
      usable_(rw_[0] != 0.0f && !std::isnan(rw_[0])),
      ac_(len, max_lag, sub) {}

const float* WindowedAutocorr::run(const float* frame, double sum) {
  const size_t n = w_.size();
  const f32x4 mean = f32x4{} + frame_mean(sum, n);
  float* y = ac_.input();
  size_t j = 0;
  for (; j + 4 <= n; j += 4) {
    f32x4 f, w;
    std::memcpy(&f, frame + j, sizeof f);
    std::memcpy(&w, w_.data() + j, sizeof w);
    const f32x4 v = (f - mean) * w;
    std::memcpy(y + j, &v, sizeof v);
  }
  for (; j < n; ++j) y[j] = (frame[j] - mean[0]) * w_[j];
  return ac_.run();
}

namespace {

// to[j * lanes + i] = from[i][j] - offset for i < lanes (a multiple of 4), j < len: frames side by
// side, four samples of four frames at a time through a 4 x 4 transpose. (An offset of +0 leaves
// every sample as it is.)
void side_by_side(const float* const* from, float offset, size_t lanes, size_t len, float* to) {
  const size_t whole = len - len % 4;
  for (size_t i = 0; i < lanes; i += 4) {
    for (size_t j = 0; j < whole; j += 4) {
      f32x4 a, b, c, d;
      std::memcpy(&a, from[i] + j, sizeof a);
      std::memcpy(&b, from[i + 1] + j, sizeof b);
      std::memcpy(&c, from[i + 2] + j, sizeof c);
      std::memcpy(&d, from[i + 3] + j, sizeof d);
      a -= offset;
      b -= offset;
      c -= offset;
      d -= offset;
      dsp::simd::transpose(a, b, c, d);
      const f32x4 rows[4] = {a, b, c, d};
      for (size_t t = 0; t < 4; ++t) std::memcpy(to + (j + t) * lanes + i, &rows[t], sizeof rows[t]);
    }
    for (size_t j = whole; j < len; ++j)
      for (size_t t = 0; t < 4; ++t) to[j * lanes + i + t] = from[i + t][j] - offset;
  }
}

}  // namespace

FrameGroups::FrameGroups(std::span<const float> x, const FrameGrid& g, float offset)
    : x_(x), g_(g), lanes_(group_lanes()), offset_(offset) {
  const size_t len = g.frame_len;
  const size_t open = (len + g.hop_len - 1) / g.hop_len;  // frames that overlap
  run_ = open > kMaxFamilies
             ? kMaxFamilies
             : std::clamp((g.n_frames + lanes_ - 1) / lanes_, size_t{1},
                          len >= kRunRows ? size_t{1} : (kRunRows - len) / g.hop_len + 1);
  rows_ = len + (run_ - 1) * g.hop_len;
  // A row that straddles two cache lines would cost each of its many loads twice.
  constexpr size_t kLine = 64;
  store_.resize((rows_ + kGroupPadRows) * lanes_ + kLine / sizeof(float));
  const uintptr_t at = reinterpret_cast<uintptr_t>(store_.data());
  rows_at_ = reinterpret_cast<float*>((at + kLine - 1) & ~uintptr_t{kLine - 1});
  tails_.resize(lanes_ * rows_);
  from_.resize(lanes_);
}

const float* FrameGroups::lay(size_t k0) {
  for (size_t i = 0; i < lanes_; ++i) {
    const size_t k = k0 + i * run_;
    const size_t start = g_.start(k);
    if (k < g_.n_frames && x_.size() - start >= rows_) {
      from_[i] = x_.data() + start;
    } else {
      float* tail = tails_.data() + i * rows_;
      const size_t have = k < g_.n_frames ? x_.size() - start : 0;
      if (have != 0) std::copy(x_.data() + start, x_.data() + start + have, tail);
      std::fill(tail + have, tail + rows_, 0.0f);
      from_[i] = tail;
    }
  }
  side_by_side(from_.data(), offset_, lanes_, rows_, rows_at_);
  return rows_at_;
}

float sampled_mean(std::span<const float> x) {
  const size_t step = std::max<size_t>((x.size() + kMeanSamples - 1) / kMeanSamples, 1);
  double sum = 0.0;
  size_t count = 0;
  for (size_t j = 0; j < x.size(); j += step, ++count) sum += x[j];
  const float mean = count == 0 ? 0.0f : frame_mean(sum, count);
  return std::isfinite(mean) ? mean : 0.0f;
}

void frame_sums(std::span<const float> x, const FrameGrid& g, size_t k0, size_t count,
                double* sums) {
  // Eight frames at a time, each its own chain of additions in sample order: the chains run side
  // by side instead of each waiting for the one before it.
  constexpr size_t kChains = 8;
  size_t i = 0;
  for (; i + kChains <= count; i += kChains) {
    const float* f = x.data() + g.start(k0 + i);
    double s[kChains] = {};
    for (size_t j = 0; j < g.frame_len; ++j)
#pragma GCC unroll 8
      for (size_t c = 0; c < kChains; ++c) s[c] += f[c * g.hop_len + j];
    std::copy(s, s + kChains, sums + i);
  }
  for (; i < count; ++i) {
    const float* f = x.data() + g.start(k0 + i);
    double s = 0.0;
    for (size_t j = 0; j < g.frame_len; ++j) s += f[j];
    sums[i] = s;
  }
}

std::vector<double> frame_sums(std::span<const float> x, const FrameGrid& g) {
  std::vector<double> sums(g.n_frames);
  frame_sums(x, g, 0, g.n_frames, sums.data());
  return sums;
}

LagPeak window_corrected_best(const float* ry, const float* rw, size_t lag0, size_t top,
                              float* rho) {
  constexpr float kLowest = std::numeric_limits<float>::lowest();
  f32x4 best4 = f32x4{} + kLowest;
  i32x4 at4 = i32x4{} + static_cast<int32_t>(lag0);
  const i32x4 step = {0, 1, 2, 3};
  size_t lag = lag0;
  for (; lag + 4 <= top + 1; lag += 4) {
    const f32x4 b = load(rw + lag), q = load(ry + lag) / b;
    store(rho + lag, q);
    const i32x4 counts = (f32x4)((i32x4)b & 0x7fffffff) >= 1e-12f;
    const i32x4 better = counts & (q > best4);
    best4 = better ? q : best4;
    at4 = better ? static_cast<int32_t>(lag) + step : at4;
  }
  float best = kLowest;
  size_t best_lag = lag0;
  for (int i = 0; i < 4; ++i) {
    const size_t at = static_cast<size_t>(at4[i]);
    if (best4[i] > best || (best4[i] == best && at < best_lag)) {
      best = best4[i];
      best_lag = at;
    }
  }
  for (; lag <= top; ++lag) {
    rho[lag] = ry[lag] / rw[lag];
    if (std::fabs(rw[lag]) < 1e-12f) continue;
    if (rho[lag] > best) {
      best = rho[lag];
      best_lag = lag;
    }
  }
  return {best_lag, best};
}

Quiet::Quiet(std::span<const float> x, float threshold)
    : floor_(base::nan_max(threshold, 0.0f) *
             std::max(dsp::peak_magnitude(x), 0x1p-23f)) {}

bool rises_into(const float* frame, size_t len, size_t lag) {
  if (lag == 0 || lag >= len) return false;
  // Four lanes, each its own sums in a fixed order: a comparison of two sums needs no more.
  f32x4 total = {};
  size_t j = 0;
  for (; j + 4 <= len; j += 4) total += load(frame + j);
  float sum = (total[0] + total[1]) + (total[2] + total[3]);
  for (; j < len; ++j) sum += frame[j];
  const float mean = sum / static_cast<float>(len);
  // at lag - 1 and lag over the same terms, then the one term more of lag - 1
  const size_t n = len - lag;
  f32x4 before = {}, at = {};
  j = 0;
  for (; j + 4 <= n; j += 4) {
    const f32x4 a = load(frame + j) - mean;
    before += a * (load(frame + j + lag - 1) - mean);
    at += a * (load(frame + j + lag) - mean);
  }
  float r_before = (before[0] + before[1]) + (before[2] + before[3]);
  float r_at = (at[0] + at[1]) + (at[2] + at[3]);
  for (; j < n; ++j) {
    r_before += (frame[j] - mean) * (frame[j + lag - 1] - mean);
    r_at += (frame[j] - mean) * (frame[j + lag] - mean);
  }
  r_before += (frame[n] - mean) * (frame[len - 1] - mean);
  return r_before < r_at;
}

bool drift_only(const float* frame, size_t len) {
  if (len < 3) return false;
  double sum = 0.0;
  for (size_t j = 0; j < len; ++j) sum += static_cast<double>(frame[j]);
  const double mean = sum / static_cast<double>(len);
  const double centre = 0.5 * static_cast<double>(len - 1);
  double energy = 0.0, along = 0.0;  // about the mean; against the centred index
  for (size_t j = 0; j < len; ++j) {
    const double y = static_cast<double>(frame[j]) - mean;
    energy += y * y;
    along += (static_cast<double>(j) - centre) * y;
  }
  // The sum of the squared centred indices, len (len^2 - 1) / 12: the line takes along^2 / it.
  const double l = static_cast<double>(len);
  const double line = along * along / (l * (l * l - 1.0) / 12.0);
  return energy > 0.0 && energy - line < 0.1 * energy;
}

}  // namespace detail

std::vector<float> autocorr_full(std::span<const float> x, size_t max_lag) {
  return detail::autocorr_read(x, max_lag, 1);
}

}  // namespace vonel::pitch
