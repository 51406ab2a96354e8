// The reference F0 of the clinical measures, and period and amplitude perturbation (jitter and
// shimmer) measured on glottal pulses one expected period apart.
#include <algorithm>
#include <cmath>
#include <span>
#include <vector>

#include <fmt/format.h>

#include <limits>

#include "clinical/centred.hpp"
#include "clinical/clinical.hpp"
#include "base/numeric.hpp"
#include "error/error.hpp"
#include "pitch/pitch.hpp"

namespace vonel::clinical {

namespace {

constexpr size_t kMinPulses = 7;

struct Pulse {
  double time_seconds;
  float amplitude;
};

EngineError too_few_pulses(size_t n) {
  return EngineError::unreliable(
      "perturbation", fmt::format("only {} glottal pulses detected (need \u2265 {})", n, kMinPulses));
}

EngineError too_few_periods(size_t n) {
  return EngineError::unreliable(
      "perturbation", fmt::format("only {} glottal periods between voice breaks (need \u2265 {})", n,
                                  kMinPulses - 1));
}

// The mono mixdown less its mean (digital silence left at zero), as audio of one channel: a
// silence turned into a constant would read as voiced at the ceiling in the autocorrelation track.
audio::Audio centred_mono(const audio::Audio& audio) {
  return audio::Audio{detail::centred_mono_samples(audio), audio.sample_rate, 1};
}

// The longest and shortest spans that count as a glottal period; a bound that is no positive
// number bounds nothing.
double longest_period(float pitch_floor_hz) {
  return pitch_floor_hz > 0.0f ? 1.0 / static_cast<double>(pitch_floor_hz)
                               : std::numeric_limits<double>::infinity();
}

double shortest_period(float pitch_ceiling_hz) {
  return pitch_ceiling_hz > 0.0f ? 1.0 / static_cast<double>(pitch_ceiling_hz) : 0.0;
}

// Largest magnitude, NaN samples ignored; 0 when there is none.
float peak_magnitude(std::span<const float> x) {
  float peak = 0.0f;
  for (float v : x) {
    const float m = std::fabs(v);
    peak = m > peak ? m : peak;  // a NaN compares false and is passed over
  }
  return peak;
}

// One pulse per expected period T: the largest (signed) sample of a window of T samples, kept when
// it rises above 0.2 of the signal's peak magnitude. After a pulse the next window starts 0.7 T
// later, so a pulse is never found twice; after a window without one, half a period later.
std::vector<Pulse> mark_pulses(std::span<const float> x, size_t T, uint32_t sample_rate) {
  std::vector<Pulse> pulses;
  const size_t n = x.size();
  if (T < 2 || n < T) return pulses;
  const float peak = peak_magnitude(x);
  if (!(peak > 0.0f)) return pulses;
  const float threshold = 0.2f * peak;
  const size_t half = T / 2;
  const size_t advance = static_cast<size_t>(static_cast<float>(T) * 0.7f);  // >= 1 for T >= 2
  const double rate = static_cast<double>(sample_rate);
  size_t start = 0;
  while (start + T <= n) {
    size_t best_index = start;
    float best = -std::numeric_limits<float>::infinity();
    for (size_t i = start; i < start + T; ++i) {
      if (x[i] > best) {  // strict: the earliest of equal maxima wins; NaN never wins
        best = x[i];
        best_index = i;
      }
    }
    if (best > threshold) {
      pulses.push_back({static_cast<double>(best_index) / rate, best});
      start = best_index + advance;
    } else {
      start += half;
    }
  }
  return pulses;
}

// A voice break is not a glottal period: a span longer than the floor's period or shorter than the
// ceiling's adds no term to any average, and no window of values reaching across it is compared.
// runs[i] counts the measured periods in a row that end with period i (0 for a break), so a window
// of w consecutive periods ending at i lies within one stretch of voicing when runs[i] >= w.
std::vector<size_t> measured_runs(const std::vector<double>& periods, double shortest, double longest) {
  std::vector<size_t> runs(periods.size());
  size_t run = 0;
  for (size_t i = 0; i < periods.size(); ++i) {
    const double p = periods[i];
    run = (p > longest || p < shortest) ? 0 : run + 1;
    runs[i] = run;
  }
  return runs;
}

// The window of `width` values ending at value i spans `width - span_offset` periods ending at
// period i - span_offset: the periods themselves (offset 0) or the periods between pulses, whose
// amplitudes are one more than their periods (offset 1).
struct Windows {
  const std::vector<size_t>& runs;
  size_t span_offset;

  bool whole(size_t last, size_t width) const {
    const size_t spanned = width - span_offset;
    if (spanned == 0) return true;
    return runs[last - span_offset] >= spanned;
  }
};

// Mean of the values that lie in at least one measured period (every value when there is no break),
// and their count when `count` is given.
double mean_of_measured(const std::vector<double>& x, const Windows& w, size_t* count = nullptr) {
  double s = 0.0;
  size_t n = 0;
  for (size_t i = 0; i < x.size(); ++i) {
    const bool in_period = w.span_offset == 0
                               ? w.whole(i, 1)
                               : ((i > 0 && w.whole(i, 2)) || (i + 1 < x.size() && w.whole(i + 1, 2)));
    if (!in_period) continue;
    s += x[i];
    ++n;
  }
  if (count) *count = n;
  return n == 0 ? 0.0 : s / static_cast<double>(n);
}

// Mean absolute difference of successive values (0 without a pair).
double mean_abs_successive(const std::vector<double>& x, const Windows& w) {
  double s = 0.0;
  size_t n = 0;
  for (size_t i = 1; i < x.size(); ++i) {
    if (!w.whole(i, 2)) continue;
    s += std::fabs(x[i] - x[i - 1]);
    ++n;
  }
  return n == 0 ? 0.0 : s / static_cast<double>(n);
}

// Mean absolute deviation of each value from the average of the 3 values centred on it.
double mean_abs_from_avg3(const std::vector<double>& x, const Windows& w) {
  double s = 0.0;
  size_t n = 0;
  for (size_t i = 1; i + 1 < x.size(); ++i) {
    if (!w.whole(i + 1, 3)) continue;
    const double avg = ((x[i - 1] + x[i]) + x[i + 1]) / 3.0;
    s += std::fabs(x[i] - avg);
    ++n;
  }
  return n == 0 ? 0.0 : s / static_cast<double>(n);
}

// The same over 5 values.
double mean_abs_from_avg5(const std::vector<double>& x, const Windows& w) {
  double s = 0.0;
  size_t n = 0;
  for (size_t i = 2; i + 2 < x.size(); ++i) {
    if (!w.whole(i + 2, 5)) continue;
    const double avg = ((((x[i - 2] + x[i - 1]) + x[i]) + x[i + 1]) + x[i + 2]) / 5.0;
    s += std::fabs(x[i] - avg);
    ++n;
  }
  return n == 0 ? 0.0 : s / static_cast<double>(n);
}

// The median voiced F0 of audio whose mean is already removed.
std::optional<float> median_voiced_f0_of_centred(const audio::Audio& centred, float pitch_floor_hz,
                                                 float pitch_ceiling_hz) {
  pitch::PitchParams p;  // the tracker constants keep their fixed values
  p.frame_size_seconds = 0.03f;
  p.hop_size_seconds = 0.01f;
  p.min_freq_hz = pitch_floor_hz;
  p.max_freq_hz = pitch_ceiling_hz;
  p.voicing_threshold = 0.45f;
  const std::vector<pitch::PitchFrame> track = pitch::autocorrelation(centred, p);
  std::vector<float> voiced;
  for (const pitch::PitchFrame& f : track)
    if (f.voicing >= 0.45f && f.frequency_hz > 0.0f) voiced.push_back(f.frequency_hz);
  if (voiced.empty()) return std::nullopt;
  // Only finite positive values pass the filter, so the order is total.
  const auto mid = voiced.begin() + static_cast<std::ptrdiff_t>(voiced.size() / 2);
  std::nth_element(voiced.begin(), mid, voiced.end());
  return *mid;
}

}  // namespace

// A constant offset is no part of the voice: the track sees the waveform about its own zero line
// (with the offset, every lag correlates and the shortest one wins).
std::optional<float> median_voiced_f0(const audio::Audio& audio, float pitch_floor_hz,
                                      float pitch_ceiling_hz) {
  return median_voiced_f0_of_centred(centred_mono(audio), pitch_floor_hz, pitch_ceiling_hz);
}

PerturbationReport perturbation(const audio::Audio& audio, const PerturbationParams& params) {
  // The pulse threshold, like the median F0, is measured from the waveform's own zero line.
  const audio::Audio centred = centred_mono(audio);
  const std::span<const float> x = centred.samples;
  const std::optional<float> f0 =
      median_voiced_f0_of_centred(centred, params.pitch_floor_hz, params.pitch_ceiling_hz);
  if (!f0) throw EngineError::unreliable("perturbation", "no voiced f0 detected");

  const size_t T = base::round_to<size_t>(static_cast<float>(audio.sample_rate) / *f0);
  const std::vector<Pulse> pulses = mark_pulses(x, T, audio.sample_rate);
  const size_t N = pulses.size();
  if (N < kMinPulses) throw too_few_pulses(N);

  std::vector<double> P(N - 1), A(N);
  for (size_t i = 0; i + 1 < N; ++i) P[i] = pulses[i + 1].time_seconds - pulses[i].time_seconds;
  for (size_t i = 0; i < N; ++i) A[i] = static_cast<double>(pulses[i].amplitude);
  const std::vector<size_t> runs = measured_runs(P, shortest_period(params.pitch_ceiling_hz),
                                                 longest_period(params.pitch_floor_hz));
  const Windows of_periods{runs, 0};
  const Windows of_pulses{runs, 1};
  size_t n_p = 0;
  const double meanP = mean_of_measured(P, of_periods, &n_p);
  const double meanA = mean_of_measured(A, of_pulses);
  if (n_p + 1 < kMinPulses) throw too_few_periods(n_p);

  double db_sum = 0.0;
  size_t db_pairs = 0;
  for (size_t i = 1; i < N; ++i) {
    if (!of_pulses.whole(i, 2)) continue;
    ++db_pairs;
    if (A[i] > 0.0 && A[i - 1] > 0.0) db_sum += std::fabs(20.0 * std::log10(A[i] / A[i - 1]));
  }

  double squares = 0.0;
  for (size_t i = 0; i < P.size(); ++i)
    if (of_periods.whole(i, 1)) squares += (P[i] - meanP) * (P[i] - meanP);

  PerturbationReport r;
  r.n_periods = n_p;
  r.period_std_s = n_p < 2 ? 0.0 : std::sqrt(squares / static_cast<double>(n_p - 1));
  r.jitter_local = static_cast<float>(mean_abs_successive(P, of_periods) / meanP);
  r.jitter_rap = static_cast<float>(mean_abs_from_avg3(P, of_periods) / meanP);
  r.jitter_ppq5 = static_cast<float>(mean_abs_from_avg5(P, of_periods) / meanP);
  r.shimmer_local = static_cast<float>(mean_abs_successive(A, of_pulses) / meanA);
  r.shimmer_local_db = static_cast<float>(db_sum / static_cast<double>(db_pairs));
  r.shimmer_apq3 = static_cast<float>(mean_abs_from_avg3(A, of_pulses) / meanA);
  r.shimmer_apq5 = static_cast<float>(mean_abs_from_avg5(A, of_pulses) / meanA);
  return r;
}

}  // namespace vonel::clinical
