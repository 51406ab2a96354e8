// Period and amplitude perturbation (jitter and shimmer) measured on glottal pulses one glottal
// cycle apart, marked only where there is voice.
#include <algorithm>
#include <cmath>
#include <limits>
#include <span>
#include <vector>

#include <fmt/format.h>

#include "base/numeric.hpp"
#include "clinical/clinical.hpp"
#include "clinical/pulses.hpp"
#include "clinical/reference_f0.hpp"
#include "error/error.hpp"

namespace vonel::clinical {

namespace {

constexpr size_t kMinPulses = 7;

EngineError too_few_pulses(size_t n) {
  return EngineError::unreliable(
      "perturbation", fmt::format("only {} glottal pulses detected (need \u2265 {})", n, kMinPulses));
}

EngineError too_few_periods(size_t n) {
  return EngineError::unreliable(
      "perturbation", fmt::format("only {} glottal periods between voice breaks (need \u2265 {})", n,
                                  kMinPulses - 1));
}

// The widest window a measure compares: PPQ5 five periods in a row, APQ5 five amplitudes (four
// periods). Where no run between voice breaks holds one, that measure has no term to average, and
// a report of it would hold a zero (or, for the shimmers, no number) that stands for nothing
// measured: vocal fry below the floor, whose every span is a break, and a voice whose
// neighbouring amplitudes all jump by more than kLargestAmplitudeJump.
constexpr size_t kWidestWindow = 5;
constexpr double kLargestAmplitudeJump = 1.6;

EngineError no_run_of_periods() {
  return EngineError::unreliable(
      "perturbation", fmt::format("no {} glottal periods in a row between voice breaks", kWidestWindow));
}

EngineError no_run_of_amplitudes() {
  return EngineError::unreliable(
      "perturbation", fmt::format("no {} glottal pulses in a row whose neighbouring amplitudes lie "
                                  "within a factor {} of each other", kWidestWindow, kLargestAmplitudeJump));
}

// A clipped recording holds its crests flat at its limit, so that their amplitudes all read alike:
// an /u/ at 200 Hz with a shimmer of 9 %, clipped at half its peak (on both sides or the positive
// one), read 0.04-0.4 times that (its pulses lie on flattened crests in 80-98 % of its cycles), the
// shimmer of a healthy voice. Where a tenth of the pulses or more lie on flattened crests the amplitude
// measures are refused, and with them the report (clipped at 0.7 of its peak, the same voice has
// 29-33 % of them; at 0.8, 2 %; unclipped voices none).
constexpr double kClippedShare = 0.1;

EngineError clipped_recording(size_t clipped, size_t pulses) {
  return EngineError::unreliable(
      "perturbation", fmt::format("the recording is clipped: {} of {} glottal pulses lie on crests held flat at "
                                  "its limit", clipped, pulses));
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

// A voice break is not a glottal period: the span up to a pulse that starts a run (where the
// marking lost the cycle), and a span longer than the floor's period or shorter than the
// ceiling's, add no term to any average, and no window of values reaching across one is compared.
// runs[i] counts the measured periods in a row that end with period i (0 for a break), so a window
// of w consecutive periods ending at i lies within one stretch of voicing when runs[i] >= w.
std::vector<size_t> measured_runs(const std::vector<detail::Pulse>& pulses, const std::vector<double>& periods,
                                  double shortest, double longest) {
  std::vector<size_t> runs(periods.size());
  size_t run = 0;
  for (size_t i = 0; i < periods.size(); ++i) {
    const double p = periods[i];
    run = (pulses[i + 1].starts_run || p > longest || p < shortest) ? 0 : run + 1;
    runs[i] = run;
  }
  return runs;
}

// The runs of measured periods (as measured_runs counts them) whose two pulses' amplitudes lie
// within a factor kLargestAmplitudeJump of each other, for the amplitude measures. From one cycle
// to the next a voice's amplitude changes by less; while the tract rings up from silence, its first
// cycles' amplitudes grow by more, which is no shimmer of the voice. A period between two such
// pulses is a break for the shimmers alone. (kLargestAmplitudeJump, above)
std::vector<size_t> without_amplitude_jumps(const std::vector<size_t>& runs, const std::vector<double>& amplitudes) {
  std::vector<size_t> kept(runs.size());
  size_t run = 0;
  for (size_t i = 0; i < runs.size(); ++i) {
    const double a = amplitudes[i], b = amplitudes[i + 1];
    const bool jump = a > 0.0 && b > 0.0 && std::max(a, b) > kLargestAmplitudeJump * std::min(a, b);
    run = (runs[i] == 0 || jump) ? 0 : run + 1;
    kept[i] = run;
  }
  return kept;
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

// The mean of term(last) over the windows of `width` consecutive values that lie within one
// stretch of measured periods, `last` the index of a window's last value; 0 without a window.
template <typename Term>
double mean_over_windows(size_t n, const Windows& w, size_t width, Term term) {
  double s = 0.0;
  size_t count = 0;
  for (size_t last = width - 1; last < n; ++last) {
    if (!w.whole(last, width)) continue;
    s += term(last);
    ++count;
  }
  return count == 0 ? 0.0 : s / static_cast<double>(count);
}

// Mean absolute difference of successive values.
double mean_abs_successive(const std::vector<double>& x, const Windows& w) {
  return mean_over_windows(x.size(), w, 2, [&](size_t i) { return std::fabs(x[i] - x[i - 1]); });
}

// Mean absolute deviation of each value from the average of the `width` (odd) values centred on
// it, summed in index order.
double mean_abs_from_centred_mean(const std::vector<double>& x, const Windows& w, size_t width) {
  return mean_over_windows(x.size(), w, width, [&](size_t last) {
    const size_t first = last + 1 - width;
    double sum = x[first];
    for (size_t k = first + 1; k <= last; ++k) sum += x[k];
    return std::fabs(x[first + width / 2] - sum / static_cast<double>(width));
  });
}

}  // namespace

PerturbationReport perturbation(const audio::Audio& audio, const PerturbationParams& params) {
  // The pulse threshold, like the median F0, is measured from the waveform's own zero line.
  const audio::Audio centred = detail::centred_mono(audio);
  const std::span<const float> x = centred.samples;
  const detail::VoicedTrack track(centred, params.pitch_floor_hz, params.pitch_ceiling_hz);
  const std::optional<float> f0 = detail::reference_f0(centred, track, params.pitch_floor_hz,
                                                               params.pitch_ceiling_hz);
  if (!f0) throw EngineError::unreliable("perturbation", "no voiced f0 detected");

  const size_t T = base::round_to<size_t>(static_cast<float>(audio.sample_rate) / *f0);
  const std::vector<detail::Pulse> pulses = detail::mark_pulses(x, T, audio.sample_rate, track);
  const size_t N = pulses.size();
  if (N < kMinPulses) throw too_few_pulses(N);
  const size_t clipped = static_cast<size_t>(
      std::count_if(pulses.begin(), pulses.end(), [](const detail::Pulse& p) { return p.clipped; }));
  if (static_cast<double>(clipped) >= kClippedShare * static_cast<double>(N)) throw clipped_recording(clipped, N);

  std::vector<double> P(N - 1), A(N);
  for (size_t i = 0; i + 1 < N; ++i) P[i] = pulses[i + 1].time_seconds - pulses[i].time_seconds;
  for (size_t i = 0; i < N; ++i) A[i] = static_cast<double>(pulses[i].amplitude);
  const std::vector<size_t> runs = measured_runs(pulses, P, shortest_period(params.pitch_ceiling_hz),
                                                 longest_period(params.pitch_floor_hz));
  const std::vector<size_t> amplitude_runs = without_amplitude_jumps(runs, A);
  const Windows of_periods{runs, 0};
  const Windows of_pulses{amplitude_runs, 1};
  size_t n_p = 0;
  const double meanP = mean_of_measured(P, of_periods, &n_p);
  const double meanA = mean_of_measured(A, of_pulses);
  if (n_p + 1 < kMinPulses) throw too_few_periods(n_p);
  if (*std::max_element(runs.begin(), runs.end()) < kWidestWindow) throw no_run_of_periods();
  if (*std::max_element(amplitude_runs.begin(), amplitude_runs.end()) + 1 < kWidestWindow)
    throw no_run_of_amplitudes();

  double squares = 0.0;
  for (size_t i = 0; i < P.size(); ++i)
    if (of_periods.whole(i, 1)) squares += (P[i] - meanP) * (P[i] - meanP);

  PerturbationReport r;
  r.n_periods = n_p;
  r.period_std_s = n_p < 2 ? 0.0 : std::sqrt(squares / static_cast<double>(n_p - 1));
  r.jitter_local = static_cast<float>(mean_abs_successive(P, of_periods) / meanP);
  r.jitter_rap = static_cast<float>(mean_abs_from_centred_mean(P, of_periods, 3) / meanP);
  r.jitter_ppq5 = static_cast<float>(mean_abs_from_centred_mean(P, of_periods, 5) / meanP);
  r.shimmer_local = static_cast<float>(mean_abs_successive(A, of_pulses) / meanA);
  // a pair of which one amplitude is not positive adds no term, but counts
  r.shimmer_local_db = static_cast<float>(mean_over_windows(N, of_pulses, 2, [&](size_t i) {
    return A[i] > 0.0 && A[i - 1] > 0.0 ? std::fabs(20.0 * std::log10(A[i] / A[i - 1])) : 0.0;
  }));
  r.shimmer_apq3 = static_cast<float>(mean_abs_from_centred_mean(A, of_pulses, 3) / meanA);
  r.shimmer_apq5 = static_cast<float>(mean_abs_from_centred_mean(A, of_pulses, 5) / meanA);
  return r;
}

}  // namespace vonel::clinical
