// The reference F0 of the clinical measures, and period and amplitude perturbation (jitter and
// shimmer) measured on glottal pulses one expected period apart.
#include <algorithm>
#include <cmath>
#include <span>
#include <vector>

#include <fmt/format.h>

#include <limits>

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

// Largest magnitude, NaN samples ignored; 0 when there is none.
float peak_magnitude(std::span<const float> x) {
  float peak = 0.0f;
  for (float v : x) peak = base::nan_max(peak, std::fabs(v));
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

double sum_of(const std::vector<double>& v) {
  double s = 0.0;
  for (double x : v) s += x;
  return s;
}

// Mean absolute difference of successive values (0 without a pair).
double mean_abs_successive(const std::vector<double>& x) {
  if (x.size() < 2) return 0.0;
  double s = 0.0;
  for (size_t i = 1; i < x.size(); ++i) s += std::fabs(x[i] - x[i - 1]);
  return s / static_cast<double>(x.size() - 1);
}

// Mean absolute deviation of each value from the average of the 3 values centred on it.
double mean_abs_from_avg3(const std::vector<double>& x) {
  if (x.size() < 3) return 0.0;
  double s = 0.0;
  for (size_t i = 1; i + 1 < x.size(); ++i) {
    const double avg = ((x[i - 1] + x[i]) + x[i + 1]) / 3.0;
    s += std::fabs(x[i] - avg);
  }
  return s / static_cast<double>(x.size() - 2);
}

// The same over 5 values.
double mean_abs_from_avg5(const std::vector<double>& x) {
  if (x.size() < 5) return 0.0;
  double s = 0.0;
  for (size_t i = 2; i + 2 < x.size(); ++i) {
    const double avg = ((((x[i - 2] + x[i - 1]) + x[i]) + x[i + 1]) + x[i + 2]) / 5.0;
    s += std::fabs(x[i] - avg);
  }
  return s / static_cast<double>(x.size() - 4);
}

}  // namespace

std::optional<float> median_voiced_f0(const audio::Audio& audio, float pitch_floor_hz,
                                      float pitch_ceiling_hz) {
  pitch::PitchParams p;  // the tracker constants keep their fixed values
  p.frame_size_seconds = 0.03f;
  p.hop_size_seconds = 0.01f;
  p.min_freq_hz = pitch_floor_hz;
  p.max_freq_hz = pitch_ceiling_hz;
  p.voicing_threshold = 0.45f;
  const std::vector<pitch::PitchFrame> track = pitch::autocorrelation(audio, p);
  std::vector<float> voiced;
  for (const pitch::PitchFrame& f : track)
    if (f.voicing >= 0.45f && f.frequency_hz > 0.0f) voiced.push_back(f.frequency_hz);
  if (voiced.empty()) return std::nullopt;
  // Only finite positive values pass the filter, so the order is total.
  const auto mid = voiced.begin() + static_cast<std::ptrdiff_t>(voiced.size() / 2);
  std::nth_element(voiced.begin(), mid, voiced.end());
  return *mid;
}

PerturbationReport perturbation(const audio::Audio& audio, const PerturbationParams& params) {
  const std::vector<float> x = audio.mono_samples();
  const std::optional<float> f0 =
      median_voiced_f0(audio, params.pitch_floor_hz, params.pitch_ceiling_hz);
  if (!f0) throw EngineError::unreliable("perturbation", "no voiced f0 detected");

  const size_t T = base::round_to<size_t>(static_cast<float>(audio.sample_rate) / *f0);
  const std::vector<Pulse> pulses = mark_pulses(x, T, audio.sample_rate);
  const size_t N = pulses.size();
  if (N < kMinPulses) throw too_few_pulses(N);

  std::vector<double> P(N - 1), A(N);
  for (size_t i = 0; i + 1 < N; ++i) P[i] = pulses[i + 1].time_seconds - pulses[i].time_seconds;
  for (size_t i = 0; i < N; ++i) A[i] = static_cast<double>(pulses[i].amplitude);
  const size_t n_p = N - 1;
  const double meanP = sum_of(P) / static_cast<double>(n_p);
  const double meanA = sum_of(A) / static_cast<double>(N);

  double db_sum = 0.0;
  for (size_t i = 1; i < N; ++i)
    if (A[i] > 0.0 && A[i - 1] > 0.0) db_sum += std::fabs(20.0 * std::log10(A[i] / A[i - 1]));

  double squares = 0.0;
  for (double p : P) squares += (p - meanP) * (p - meanP);

  PerturbationReport r;
  r.n_periods = n_p;
  r.period_std_s = n_p < 2 ? 0.0 : std::sqrt(squares / static_cast<double>(n_p - 1));
  r.jitter_local = static_cast<float>(mean_abs_successive(P) / meanP);
  r.jitter_rap = static_cast<float>(mean_abs_from_avg3(P) / meanP);
  r.jitter_ppq5 = static_cast<float>(mean_abs_from_avg5(P) / meanP);
  r.shimmer_local = static_cast<float>(mean_abs_successive(A) / meanA);
  r.shimmer_local_db = static_cast<float>(db_sum / static_cast<double>(N - 1));
  r.shimmer_apq3 = static_cast<float>(mean_abs_from_avg3(A) / meanA);
  r.shimmer_apq5 = static_cast<float>(mean_abs_from_avg5(A) / meanA);
  return r;
}

}  // namespace vonel::clinical
