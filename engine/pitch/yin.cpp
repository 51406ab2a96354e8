// YIN: the cumulative-mean-normalised difference function of each frame and its first dip below
// an absolute threshold. The difference function and the dip's refinement are shared with pYIN.
#include <cmath>
#include <limits>

#include "dsp/interpolate.hpp"
#include "pitch/internal.hpp"
#include "pitch/yin_internal.hpp"

namespace vonel::pitch {

namespace detail {

FrameGrid yin_grid(size_t n, float sr, const PitchParams& params) {
  const size_t lag_max = samples_of(sr / params.min_freq_hz);
  // Two longest periods per frame; a doubled lag that would not fit a size is no frame at all.
  const size_t two_periods =
      lag_max > std::numeric_limits<size_t>::max() / 2 ? std::numeric_limits<size_t>::max()
                                                       : 2 * lag_max;
  const size_t len = std::max(samples_of(params.frame_size_seconds * sr), two_periods);
  // The dip search starts at lag 1 whatever the ceiling: a ceiling above the sample rate, whose
  // shortest lag would round to 0 (no period at all), searches from lag 1 like one at the rate.
  // A NaN or negative ceiling is no ceiling and leaves the grid empty.
  if (params.max_freq_hz > sr) {
    PitchParams capped = params;
    capped.max_freq_hz = sr;
    return frame_grid(n, sr, capped, len);
  }
  return frame_grid(n, sr, params, len);
}

void cmndf_of(const float* x, size_t len, size_t m, float* d) {
  if (m != 0) lagged_differences(x, len, m, d + 1);
  cmndf_from(m, d);
}

FrameDifferences::FrameDifferences(std::span<const float> x, const FrameGrid& g, size_t m)
    : groups_(x, g), g_(g), m_(m), dif_(groups_.size() * m) {}

void FrameDifferences::of(size_t k, float* dif) {
  if (k < k0_ || k - k0_ >= formed_) {
    k0_ = k;
    formed_ = groups_.size();
    group_lagged_differences(groups_.lay(k), g_.frame_len, g_.hop_len, groups_.run(), m_,
                             dif_.data());
  }
  const size_t lanes = groups_.lanes(), i = (k - k0_) / groups_.run(), d = (k - k0_) % groups_.run();
  const float* from = dif_.data() + d * m_ * lanes + i;
  for (size_t tau = 0; tau < m_; ++tau) dif[tau] = from[tau * lanes];
}

float frame_mean_of(const float* x, size_t len) {
  double sum = 0.0;
  for (size_t j = 0; j < len; ++j) sum += x[j];
  return frame_mean(sum, len);
}

size_t deepest_of_whole(const float* x, size_t len, float mean, const float* dif, size_t lo,
                        size_t limit) {
  // the tail's energy, the running sum and the pick in one pass: the two sums' chains of
  // additions run side by side
  float tail = 0.0f, running = 0.0f, least = 0.0f;
  size_t best = lo;
  for (size_t tau = 1; tau <= limit; ++tau) {
    const float c = x[len - tau] - mean;
    tail = tail + c * c;
    const float w = dif[tau - 1] + tail;
    running = running + w;
    const float v = running > 0.0f ? (w * static_cast<float>(tau)) / running : 1.0f;
    if (tau == lo || (tau > lo && v < least)) {
      least = v;
      best = tau;
    }
  }
  return best;
}

YinPick yin_frame_pick(const float* x, size_t len, size_t m, float mean, float* d, float* sums,
                       size_t tau_min, size_t tau_max, float threshold) {
  const size_t lo = std::max<size_t>(tau_min, 1);
  const size_t hi = std::min(m < 1 ? 0 : m - 1, tau_max);
  std::copy(d + 1, d + 1 + m, sums);
  if (lo > hi) {
    cmndf_from(m, d);
    return {static_cast<float>(lo), 1.0f};
  }
  // d only as far as the threshold's first dip needs (one lag past it): nothing after it is read,
  // and the whole frame's difference is read only up to it.
  const size_t limit = std::min(cmndf_to_first_dip(m, d, lo, hi, threshold), hi);
  size_t tau = deepest_of_whole(x, len, mean, sums, lo, limit);
  while (tau > lo && d[tau - 1] < d[tau]) --tau;
  while (tau < hi && d[tau + 1] < d[tau]) ++tau;
  return refine_dip(d, tau, lo, hi);
}

YinPick yin_frame_pick(std::span<const float> frame, size_t m, size_t tau_min, size_t tau_max,
                       float threshold) {
  const size_t len = frame.size();
  std::vector<float> padded(len + kFramePad, 0.0f), d(m + 1), sums(m);
  std::copy(frame.begin(), frame.end(), padded.begin());
  if (m != 0) lagged_differences(padded.data(), len, m, d.data() + 1);
  return yin_frame_pick(padded.data(), len, m, frame_mean_of(padded.data(), len), d.data(),
                        sums.data(), tau_min, tau_max, threshold);
}

void cmndf_from(size_t m, float* d) { cmndf_to_first_dip(m, d, 1, 0, 0.0f); }

size_t cmndf_to_first_dip(size_t m, float* d, size_t lo, size_t hi, float threshold) {
  d[0] = 1.0f;
  float running = 0.0f;
  for (size_t tau = 1; tau <= m; ++tau) {
    const float dif = d[tau];
    running = running + dif;
    d[tau] = running > 0.0f ? (dif * static_cast<float>(tau)) / running : 1.0f;
    const size_t at = tau - 1;  // the lag whose neighbours are now both known
    if (at >= lo && at < hi && dips_below(d, at, threshold)) return at;
  }
  return hi + 1;
}

}  // namespace detail

std::vector<float> yin_cmndf(std::span<const float> frame, size_t max_lag) {
  const size_t len = frame.size();
  const size_t m = len == 0 ? 0 : std::min(len - 1, max_lag);
  std::vector<float> padded(len + detail::kFramePad, 0.0f);
  std::copy(frame.begin(), frame.end(), padded.begin());
  std::vector<float> d(m + 1);
  detail::cmndf_of(padded.data(), len, m, d.data());
  return d;
}

YinPick detail::refine_dip(const float* d, size_t tau, size_t lo, size_t hi) {
  if (lo < tau && tau + 1 <= hi) {
    const dsp::ParabolaVertex<float> v = dsp::parabola_vertex(d[tau - 1], d[tau], d[tau + 1]);
    if (std::fabs(v.curvature) >= 1e-12f && std::fabs(v.offset) < 1.0f)
      return {static_cast<float>(tau) + v.offset, v.value};
  }
  return {static_cast<float>(tau), d[tau]};
}

size_t detail::first_dip_below(const float* d, size_t lo, size_t hi, float threshold) {
  for (size_t tau = lo; tau < hi; ++tau)
    if (dips_below(d, tau, threshold)) return tau;
  return hi + 1;
}

size_t detail::deepest(const float* d, size_t lo, size_t hi) {
  size_t best = lo;
  for (size_t tau = lo + 1; tau <= hi; ++tau)
    if (d[tau] < d[best]) best = tau;
  return best;
}

YinPick yin_pick_lag(std::span<const float> d, size_t tau_min, size_t tau_max, float threshold) {
  const size_t lo = std::max<size_t>(tau_min, 1);
  const size_t hi = std::min(d.size() < 2 ? 0 : d.size() - 2, tau_max);
  // An empty lag range judges nothing: the lag lo with the neutral value 1.
  if (lo > hi) return {static_cast<float>(lo), 1.0f};
  const size_t tau = detail::first_dip_below(d.data(), lo, hi, threshold);
  return detail::refine_dip(d.data(), tau <= hi ? tau : detail::deepest(d.data(), lo, hi), lo, hi);
}

std::vector<PitchFrame> yin(const audio::Audio& audio, const PitchParams& params) {
  detail::check_floor("yin", params.min_freq_hz);
  const detail::MonoSignal mono(audio);
  const std::span<const float> x = mono.view();
  const float sr = static_cast<float>(audio.sample_rate);
  const detail::FrameGrid g = detail::yin_grid(x.size(), sr, params);
  std::vector<PitchFrame> track;
  if (g.n_frames == 0) return track;
  track.reserve(g.n_frames);

  const size_t m = std::min(g.frame_len - 1, g.lag_max);
  std::vector<float> d(m + 1), sums(m);
  detail::FrameDifferences differences(x, g, m);
  const detail::Quiet quiet(x, params.silence_threshold);
  // each frame's samples added in order from +0 in 64 bits, as frame_mean_of adds them
  const std::vector<double> frame_sums = detail::frame_sums(x, g);
  for (size_t k = 0; k < g.n_frames; ++k) {
    differences.of(k, d.data() + 1);
    const YinPick pick = detail::yin_frame_pick(
        x.data() + g.start(k), g.frame_len, m, detail::frame_mean(frame_sums[k], g.frame_len),
        d.data(), sums.data(), g.lag_min, g.lag_max, params.yin_threshold);
    const bool silent = quiet(x.data() + g.start(k), g.frame_len);
    track.push_back({g.time(k, audio.sample_rate), sr / std::max(pick.lag, 0x1p-23f),
                     silent ? 0.0f : detail::unit_clamp(1.0f - pick.value)});
  }
  return track;
}

}  // namespace vonel::pitch
