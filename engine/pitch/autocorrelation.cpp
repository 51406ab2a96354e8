// The dispatcher and the two single-peak autocorrelation trackers.
#include <cmath>
#include <cstring>
#include <limits>

#include "dsp/numeric.hpp"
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

// Eight lanes of 32-bit floats (two SSE registers without AVX, one with; NEON pairs on Arm).
typedef float f32x8 __attribute__((vector_size(32)));

// r[i] = sum over j in 0 .. len - 1 - (lag0 + i) of x[j] * x[j + lag0 + i], for BLOCK * 8
// consecutive lags, each sum added in index order from +0. The lags advance together over the
// samples they all cover, one vector lane per lag, then each lag adds its own last few products in
// order; so every sum is exactly the sequential one, at any vector width.
template <size_t BLOCK>
void lag_block(const float* x, size_t len, size_t lag0, float* r) {
  constexpr size_t kLags = BLOCK * 8;
  const size_t shared = len - (lag0 + kLags - 1);  // samples that every lag of the block covers
  f32x8 acc[BLOCK] = {};
  const float* y = x + lag0;
  for (size_t j = 0; j < shared; ++j) {
    const f32x8 xj = f32x8{} + x[j];
    for (size_t b = 0; b < BLOCK; ++b) {
      f32x8 v;
      std::memcpy(&v, y + j + 8 * b, sizeof v);  // unaligned load
      acc[b] += xj * v;
    }
  }
  for (size_t b = 0; b < BLOCK; ++b)
    for (size_t i = 0; i < 8; ++i) {
      float s = acc[b][i];
      const size_t lag = lag0 + 8 * b + i;
      for (size_t j = shared; j + lag < len; ++j) s += x[j] * x[j + lag];
      r[8 * b + i] = s;
    }
}

// r[τ - lag_min] for τ = lag_min .. top (top < len).
void lagged_sums(const float* x, size_t len, size_t lag_min, size_t top, float* r) {
  size_t lag = lag_min;
  for (; lag + 31 <= top; lag += 32) lag_block<4>(x, len, lag, r + (lag - lag_min));
  for (; lag + 7 <= top; lag += 8) lag_block<1>(x, len, lag, r + (lag - lag_min));
  for (; lag <= top; ++lag) {
    float s = 0.0f;
    for (size_t j = 0; j + lag < len; ++j) s += x[j] * x[j + lag];
    r[lag - lag_min] = s;
  }
}

}  // namespace

bool is_available(PitchMethod method) {
  switch (method) {
    case PitchMethod::Autocorrelation:
    case PitchMethod::WindowedAutocorrelation:
    case PitchMethod::Boersma:
      return true;
    default:
      return false;
  }
}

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
      check(false, "pitch method yin is not available yet");
      break;
    case PitchMethod::Pyin:
      check(false, "pitch method pyin is not available yet");
      break;
    default:
      check(false, "pitch method swipe is not available yet");
      break;
  }
  return {};
}

std::vector<PitchFrame> autocorrelation(const audio::Audio& audio, const PitchParams& params) {
  const std::vector<float> x = audio.mono_samples();
  const float sr = static_cast<float>(audio.sample_rate);
  const size_t len = detail::samples_of(params.frame_size_seconds * sr);
  const FrameGrid g = detail::frame_grid(x.size(), sr, params, len);

  std::vector<PitchFrame> track;
  track.reserve(g.n_frames);
  const size_t top = len == 0 ? 0 : std::min(g.lag_max, len - 1);
  std::vector<float> r(top >= g.lag_min ? top - g.lag_min + 1 : 0);
  for (size_t k = 0; k < g.n_frames; ++k) {
    if (top < g.lag_min) {
      track.push_back(unjudged(g, k, audio.sample_rate, sr));
      continue;
    }
    const float* f = x.data() + g.start(k);
    lagged_sums(f, len, g.lag_min, top, r.data());
    float best = kLowest;
    size_t best_lag = g.lag_min;
    for (size_t lag = g.lag_min; lag <= top; ++lag)
      if (r[lag - g.lag_min] > best) {
        best = r[lag - g.lag_min];
        best_lag = lag;
      }
    float r0 = 0.0f;
    for (size_t j = 0; j < len; ++j) r0 += f[j] * f[j];
    const float voicing = r0 > 0.0f ? detail::voicing_ratio(dsp::nan_max(best, 0.0f), r0) : 0.0f;
    track.push_back({g.time(k, audio.sample_rate), sr / static_cast<float>(best_lag), voicing});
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

  const std::vector<float> w = detail::hann(len);
  const std::vector<float> rw = autocorr_full(w, g.lag_max);
  const size_t m = rw.size() - 1;
  const bool window_usable = rw[0] != 0.0f && !std::isnan(rw[0]);
  detail::FrameAutocorr ac(len, g.lag_max);
  const float lengthf = static_cast<float>(len);

  for (size_t k = 0; k < g.n_frames; ++k) {
    const float* f = x.data() + g.start(k);
    float sum = 0.0f;
    for (size_t j = 0; j < len; ++j) sum += f[j];
    const float mean = sum / lengthf;
    float* y = ac.input();
    for (size_t j = 0; j < len; ++j) y[j] = (f[j] - mean) * w[j];
    const float* ry = ac.run();

    const float e = ry[0] / rw[0];
    if (!window_usable || e <= 0.0f) {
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
    float lag = static_cast<float>(best_lag);
    float peak = best;
    if (g.lag_min < best_lag && best_lag < m) {
      const float a = ry[best_lag - 1] / rw[best_lag - 1];
      const float b = ry[best_lag] / rw[best_lag];
      const float c = ry[best_lag + 1] / rw[best_lag + 1];
      const float den = (a - 2.0f * b) + c;
      if (std::fabs(den) > 1e-12f) {
        const float delta = 0.5f * (a - c) / den;
        if (std::fabs(delta) < 1.0f) {
          lag += delta;
          peak = b - 0.25f * (a - c) * delta;
        }
      }
    }
    track.push_back({g.time(k, audio.sample_rate), sr / lag, detail::voicing_ratio(peak, e)});
  }
  return track;
}

}  // namespace vonel::pitch
