// The dispatcher and the two single-peak autocorrelation trackers.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <span>
#include <vector>

#include "base/numeric.hpp"
#include "pitch/internal.hpp"

namespace vonel::pitch {

namespace {

using detail::FrameGrid;

// A frame in which no lag could be judged: the ceiling frequency, unvoiced.
PitchFrame unjudged(const FrameGrid& g, size_t k, uint32_t rate, float sr) {
  return {g.time(k, rate), sr / static_cast<float>(g.lag_min), 0.0f};
}

// Divided by the window's own autocorrelation, a periodic frame correlates with itself nearly as
// well at two or three periods as at one, and the highest of those peaks is as often a multiple
// as the period. The period is the shortest peak that comes close to the highest: of the local
// maxima between lag_min and m whose value reaches kPeriodShare of the best, the one at the
// shortest lag (the best lag itself when none does, or when the best is not above 0).
constexpr float kPeriodShare = 0.95f;

// rho[lag] = the frame's autocorrelation over the window's, for lag_min <= lag <= m.
size_t shortest_period_peak(const float* rho, const float* rw, size_t lag_min, float best,
                            size_t best_lag) {
  if (!(best > 0.0f)) return best_lag;
  const float floor = kPeriodShare * best;
  for (size_t lag = lag_min + 1; lag < best_lag; ++lag) {
    if (std::fabs(rw[lag]) < 1e-12f) continue;
    const float r = rho[lag];
    if (r >= floor && rho[lag - 1] < r && r >= rho[lag + 1]) return lag;
  }
  return best_lag;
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
  detail::FrameGroups groups(x, g, detail::sampled_mean(x));
  const size_t lanes = groups.lanes(), run = groups.run();
  const size_t n_lags = top - g.lag_min + 1;
  std::vector<float> r(run * n_lags * lanes), r0(run * lanes), best(run * lanes);
  std::vector<int32_t> best_row(run * lanes);
  track.resize(g.n_frames);
  for (size_t k0 = 0; k0 < g.n_frames; k0 += groups.size()) {
    const float* group = groups.lay(k0);
    detail::group_lagged_sums(group, len, g.hop_len, run, g.lag_min, top, r.data(),
                              r0.data());
    detail::group_centred_best_lags(group, len, g.hop_len, run, g.lag_min, top, r.data(),
                                    r0.data(), best.data(), best_row.data());
    for (size_t i = 0; i < lanes; ++i)
      for (size_t d = 0; d < run; ++d) {
        const size_t k = k0 + i * run + d;
        if (k >= g.n_frames) break;
        const float e = r0[d * lanes + i];
        const float b = best[d * lanes + i];
        const size_t lag = g.lag_min + static_cast<size_t>(best_row[d * lanes + i]);
        const float* frame = x.data() + g.start(k);
        float voicing = e > 0.0f ? detail::voicing_ratio(base::nan_max(b, 0.0f), e) : 0.0f;
        // At an end of the range, a best that is no peak (hum, a drift) is no period.
        if (voicing > 0.0f &&
            ((lag == g.lag_min &&
              (!detail::rises_into(frame, len, lag) || detail::drift_only(frame, len))) ||
             (lag == top && detail::rises_into(frame, len, top + 1))))
          voicing = 0.0f;
        track[k] = {g.time(k, audio.sample_rate), sr / static_cast<float>(lag), voicing};
      }
  }
  return track;
}

std::vector<PitchFrame> windowed_autocorrelation(const audio::Audio& audio,
                                                 const PitchParams& params) {
  const detail::MonoSignal mono(audio);
  const std::span<const float> x = mono.view();
  const float sr = static_cast<float>(audio.sample_rate);
  const size_t len = detail::samples_of(params.frame_size_seconds * sr);
  const FrameGrid g = detail::frame_grid(x.size(), sr, params, len);
  std::vector<PitchFrame> track;
  if (g.n_frames == 0) return track;
  track.reserve(g.n_frames);

  // Lags are read `sub` points apart (below a 14 kHz rate) and counted in those steps here.
  const size_t sub = detail::lag_subdivisions(sr);
  const float steps = static_cast<float>(sub);
  // One lag past the longest searched, to tell whether the curve still rises there.
  detail::WindowedAutocorr wac(len, g.lag_max + 1, sub);
  const std::vector<float>& rw = wac.window();
  const size_t m = std::min(rw.size() - 1, sub * g.lag_max);
  const size_t lag_min = sub * g.lag_min;

  const detail::Quiet quiet(x, params.silence_threshold);
  std::vector<float> rho(rw.size() + 4);
  // The frames' sums a block at a time: a buffer of them all would grow with the recording.
  constexpr size_t kSumBlock = 1024;
  double sums[kSumBlock];
  for (size_t k = 0; k < g.n_frames; ++k) {
    if (k % kSumBlock == 0) detail::frame_sums(x, g, k, std::min(kSumBlock, g.n_frames - k), sums);
    const float* ry = wac.run(x.data() + g.start(k), sums[k % kSumBlock]);
    const float e = ry[0] / rw[0];
    // (a frame shorter than the shortest lag has no lag to judge)
    if (!wac.usable() || e <= 0.0f || m < lag_min) {
      track.push_back(unjudged(g, k, audio.sample_rate, sr));
      continue;
    }
    const detail::LagPeak best = detail::window_corrected_best(ry, rw.data(), lag_min, m, rho.data());
    detail::LagPeak pick = best;
    const size_t period = shortest_period_peak(rho.data(), rw.data(), lag_min, best.value, best.lag);
    if (period != best.lag) pick = {period, rho[period]};
    detail::RefinedPeak p{static_cast<float>(pick.lag), pick.value};
    if (lag_min < pick.lag && pick.lag < m)
      p = detail::refine_peak(rho[pick.lag - 1], rho[pick.lag], rho[pick.lag + 1], pick.lag);
    const float* frame = x.data() + g.start(k);
    // At an end of the range, a best that is no peak (hum, a drift) is no period; nor is any lag
    // of a quiet frame.
    const bool edge =
        (pick.lag == lag_min && (!(ry[lag_min - 1] / rw[lag_min - 1] < rho[lag_min]) ||
                                 detail::drift_only(frame, len))) ||
        (pick.lag == m && m + 1 < rw.size() && ry[m + 1] / rw[m + 1] > rho[m]);
    const bool unvoiced = edge || quiet(frame, len);
    track.push_back({g.time(k, audio.sample_rate), sr / (p.lag / steps),
                     unvoiced ? 0.0f : detail::voicing_ratio(p.peak, e)});
  }
  return track;
}

}  // namespace vonel::pitch
