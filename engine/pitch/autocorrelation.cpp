// The dispatcher and the two single-peak autocorrelation trackers.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

#include "base/numeric.hpp"
#include "error/error.hpp"
#include "pitch/internal.hpp"

namespace vonel::pitch {

namespace {

using detail::FrameGrid;

constexpr float kLowest = std::numeric_limits<float>::lowest();

// A frame in which no lag could be judged: the ceiling frequency, unvoiced.
PitchFrame unjudged(const FrameGrid& g, size_t k, uint32_t rate, float sr) {
  return {g.time(k, rate), sr / static_cast<float>(g.lag_min), 0.0f};
}

// Takes each frame's own mean out of the lag sums of a group (group_lagged_sums over the laid
// rows y, `lanes` frames per row, `run` frames per lane hop rows apart). The rows are laid less
// the signal's mean, so what is left of a frame's mean, m, is small, and the sum over j of
// (y[j] - m)(y[j + τ] - m) follows from the sums of y: less m times the sums of its first and its
// last len - τ samples, plus (len - τ) m², in 64 bits (the frame's sum, and the sums of its first
// and last τ samples, each added in 64 bits in index order from the frame's ends). A frame whose
// samples are all equal is exactly zero less its mean: its sums become +0, as digital silence
// gives them. Everything is per frame, so a frame's values do not depend on how the frames are
// grouped, and a non-finite sample spoils its own frames only. The loops run across the lanes,
// as the sums do.
struct FrameMeanScratch {
  std::vector<double> head, tail, total, mean;
  std::vector<uint8_t> constant;
};

void take_out_frame_means(const float* y, size_t lanes, size_t len, size_t hop, size_t run,
                          size_t lag_min, size_t top, float* r, float* energy,
                          FrameMeanScratch& s) {
  const size_t n_lags = top - lag_min + 1;
  const double n = static_cast<double>(len);
  s.head.resize((top + 1) * lanes);
  s.tail.resize((top + 1) * lanes);
  s.total.resize(lanes);
  s.mean.resize(lanes);
  s.constant.resize(lanes);
  double* head = s.head.data();
  double* tail = s.tail.data();
  double* total = s.total.data();
  double* mean = s.mean.data();
  uint8_t* constant = s.constant.data();
  for (size_t d = 0; d < run; ++d) {
    const float* f = y + d * hop * lanes;
    // head[τ] and tail[τ]: the sums of the frame's first and last τ samples.
    for (size_t i = 0; i < lanes; ++i) head[i] = tail[i] = 0.0;
    for (size_t t = 1; t <= top; ++t)
      for (size_t i = 0; i < lanes; ++i) {
        head[t * lanes + i] = head[(t - 1) * lanes + i] + static_cast<double>(f[(t - 1) * lanes + i]);
        tail[t * lanes + i] = tail[(t - 1) * lanes + i] + static_cast<double>(f[(len - t) * lanes + i]);
      }
    for (size_t i = 0; i < lanes; ++i) {
      total[i] = 0.0;
      constant[i] = 1;
    }
    for (size_t j = 0; j < len; ++j)
      for (size_t i = 0; i < lanes; ++i) total[i] += static_cast<double>(f[j * lanes + i]);
    for (size_t j = 1; j < len; ++j)
      for (size_t i = 0; i < lanes; ++i) constant[i] &= f[j * lanes + i] == f[i];
    for (size_t i = 0; i < lanes; ++i) {
      mean[i] = constant[i] ? 0.0 : total[i] / n;
      float& e = energy[d * lanes + i];
      e = constant[i] ? 0.0f : static_cast<float>(static_cast<double>(e) - n * mean[i] * mean[i]);
    }
    float* rd = r + d * n_lags * lanes;
    for (size_t tau = lag_min; tau <= top; ++tau) {
      float* v = rd + (tau - lag_min) * lanes;
      const double uncovered = n - static_cast<double>(tau);
      for (size_t i = 0; i < lanes; ++i) {
        const double covered = (total[i] - tail[tau * lanes + i]) + (total[i] - head[tau * lanes + i]);
        const double m = mean[i];
        v[i] = constant[i] ? 0.0f
                           : static_cast<float>(static_cast<double>(v[i]) - m * covered + uncovered * m * m);
      }
    }
  }
}

}  // namespace

std::vector<PitchFrame> pitch(const audio::Audio& audio, const PitchParams& params,
                              PitchMethod method) {
  switch (method) {
    case PitchMethod::Autocorrelation:
      return autocorrelation(audio, params);
    case PitchMethod::WindowedAutocorrelation:
      return windowed_autocorrelation(audio, params);
    case PitchMethod::Boersma:
      return boersma(audio, params);
    case PitchMethod::Yin:
      return yin(audio, params);
    case PitchMethod::Pyin:
      return pyin(audio, params);
    default:  // Swipe, and any byte value past the last method
      return swipe(audio, params);
  }
}

std::vector<PitchFrame> autocorrelation(const audio::Audio& audio, const PitchParams& params) {
  const detail::MonoSignal mono(audio);
  const std::span<const float> x = mono.view();
  const float sr = static_cast<float>(audio.sample_rate);
  const size_t len = detail::samples_of(params.frame_size_seconds * sr);
  const FrameGrid g = detail::frame_grid(x.size(), sr, params, len);
  std::vector<PitchFrame> track;
  // Without a frame nothing is sized from the frame length, however large it was asked to be.
  if (g.n_frames == 0) return track;

  track.reserve(g.n_frames);
  const size_t top = len == 0 ? 0 : std::min(g.lag_max, len - 1);
  if (top < g.lag_min) {
    for (size_t k = 0; k < g.n_frames; ++k) track.push_back(unjudged(g, k, audio.sample_rate, sr));
    return track;
  }
  // Frames go through the lag sums a group at a time, side by side, each less its own mean: a
  // constant (a recorder's offset) correlates perfectly with itself at every lag.
  detail::FrameGroups groups(x, g, detail::signal_mean(x));
  const size_t lanes = groups.lanes(), run = groups.run();
  const size_t n_lags = top - g.lag_min + 1;
  std::vector<float> r(run * n_lags * lanes), r0(run * lanes), best(run * lanes);
  std::vector<int32_t> best_row(run * lanes);
  FrameMeanScratch scratch;
  track.resize(g.n_frames);
  for (size_t k0 = 0; k0 < g.n_frames; k0 += groups.size()) {
    const float* group = groups.lay(k0);
    detail::group_lagged_sums(group, len, g.hop_len, run, g.lag_min, top, r.data(),
                              r0.data());
    take_out_frame_means(group, lanes, len, g.hop_len, run, g.lag_min, top, r.data(), r0.data(),
                         scratch);
    for (size_t d = 0; d < run; ++d)
      detail::group_best_lags(r.data() + d * n_lags * lanes, n_lags, best.data() + d * lanes,
                              best_row.data() + d * lanes);
    for (size_t i = 0; i < lanes; ++i)
      for (size_t d = 0; d < run; ++d) {
        const size_t k = k0 + i * run + d;
        if (k >= g.n_frames) break;
        const float e = r0[d * lanes + i];
        const float b = best[d * lanes + i];
        const float voicing = e > 0.0f ? detail::voicing_ratio(base::nan_max(b, 0.0f), e) : 0.0f;
        const size_t lag = g.lag_min + static_cast<size_t>(best_row[d * lanes + i]);
        track[k] = {g.time(k, audio.sample_rate), sr / static_cast<float>(lag), voicing};
      }
  }
  return track;
}

std::vector<PitchFrame> windowed_autocorrelation(const audio::Audio& audio,
                                                 const PitchParams& params) {
  const std::vector<float> x = audio.mono_samples();
  const float sr = static_cast<float>(audio.sample_rate);
  const size_t len = detail::samples_of(params.frame_size_seconds * sr);
  const FrameGrid g = detail::frame_grid(x.size(), sr, params, len);
  std::vector<PitchFrame> track;
  if (g.n_frames == 0) return track;
  track.reserve(g.n_frames);

  detail::WindowedAutocorr wac(len, g.lag_max);
  const std::vector<float>& rw = wac.window();
  const size_t m = rw.size() - 1;

  const std::vector<double> sums = detail::frame_sums(x, g);
  for (size_t k = 0; k < g.n_frames; ++k) {
    const float* ry = wac.run(x.data() + g.start(k), sums[k]);
    const float e = ry[0] / rw[0];
    if (!wac.usable() || e <= 0.0f) {
      track.push_back(unjudged(g, k, audio.sample_rate, sr));
      continue;
    }
    float best = kLowest;
    size_t best_lag = g.lag_min;
    for (size_t lag = g.lag_min; lag <= m; ++lag) {
      if (std::fabs(rw[lag]) < 1e-12f) continue;
      const float rho = ry[lag] / rw[lag];
      if (rho > best) {
        best = rho;
        best_lag = lag;
      }
    }
    detail::RefinedPeak p{static_cast<float>(best_lag), best};
    if (g.lag_min < best_lag && best_lag < m)
      p = detail::refine_peak(ry[best_lag - 1] / rw[best_lag - 1], ry[best_lag] / rw[best_lag],
                              ry[best_lag + 1] / rw[best_lag + 1], best_lag);
    track.push_back({g.time(k, audio.sample_rate), sr / p.lag, detail::voicing_ratio(p.peak, e)});
  }
  return track;
}

}  // namespace vonel::pitch
