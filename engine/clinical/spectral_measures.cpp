// Spectral measures of a sustained vowel: high-frequency noise (HFNO), the first-minus-second
// harmonic level (H1-H2) and the in-band harmonics-to-noise ratio (HNR-D).
#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <limits>
#include <vector>

#include <fmt/format.h>

#include "clinical/centred.hpp"
#include "clinical/clinical.hpp"
#include "dsp/fft.hpp"
#include "dsp/simd.hpp"
#include "base/numeric.hpp"
#include "dsp/windowing.hpp"
#include "error/error.hpp"
#include "error/refusal.hpp"
#include "base/text.hpp"

namespace vonel::clinical {

namespace {

// The frame's duration in samples at the audio's rate (32-bit product, rounded), after the
// caller's pitch range and frame are checked: a frame must hold two periods of the lowest voice
// for its harmonics to stand apart in its spectrum (a frame of two samples has a Hann window of
// zeros, and a level of -inf).
size_t frame_samples(const char* measure, float frame_seconds, uint32_t sample_rate,
                     float pitch_floor_hz, float pitch_ceiling_hz) {
  refusal::require_range(measure, "pitch_floor_hz", pitch_floor_hz, "pitch_ceiling_hz",
                         pitch_ceiling_hz);
  refusal::require_positive(measure, "frame_seconds", frame_seconds);
  const double shortest = 2.0 / static_cast<double>(pitch_floor_hz);
  if (static_cast<double>(frame_seconds) < shortest)
    refusal::refuse(measure, "frame_seconds",
                    fmt::format("at least two periods of pitch_floor_hz ({} s)",
                                base::shortest(static_cast<float>(shortest))),
                    frame_seconds);
  const size_t N = base::round_to<size_t>(frame_seconds * static_cast<float>(sample_rate));
  if (N < 2) throw EngineError::unreliable(measure, "frame size must be at least 2 samples");
  return N;
}

// Calls fn(magnitudes) for each Hann-windowed frame of N samples at a hop of N / 2, with
// |X[k]| for k = 0 .. N / 2.
template <class Fn>
void for_each_magnitude_spectrum(const std::vector<float>& x, size_t N, Fn&& fn) {
  const std::vector<float> window = dsp::windowing::hann(N);
  dsp::fft::RealForward32 forward(N);  // for this call: N is the caller's
  const size_t nb = N / 2 + 1, hop = N / 2;
  std::vector<float> magnitude(nb);
  for (size_t start = 0; start + N <= x.size(); start += hop) {
    float* in = forward.in();
    for (size_t i = 0; i < N; ++i) in[i] = x[start + i] * window[i];
    forward.execute();
    const std::complex<float>* X = forward.out();
    for (size_t k = 0; k < nb; ++k) magnitude[k] = std::abs(X[k]);
    fn(magnitude);
  }
}

size_t floor_index(float v) { return base::saturating_cast<size_t>(std::floor(v)); }
size_t ceil_index(float v) { return base::saturating_cast<size_t>(std::ceil(v)); }

}  // namespace

float hfno(const audio::Audio& audio) {
  if (audio.sample_rate < 20000)
    throw EngineError::unreliable("hfno",
                                  "needs \u226520 kHz sample rate to cover the 6\u201310 kHz band");
  // Without its offset: a constant is a line at 0 Hz, which would lift the lowest bin of every
  // frame.
  const audio::Samples x = detail::centred_mono_samples(audio);
  const double rate = static_cast<double>(audio.sample_rate);
  // Frames of 0.1 s, rectangular, side by side; each transformed whole in the next power of two.
  const size_t frame = base::round_to<size_t>(0.1 * rate);
  if (x.size() < frame) throw EngineError::unreliable("hfno", "signal shorter than one LTAS frame");
  size_t N = 1;
  while (N < frame) N *= 2;
  dsp::fft::RealForward32& forward = dsp::fft::RealForward32::get(N);
  // The bins at 0-6 kHz, and at 6-10 kHz (the bin at 6 kHz in the lower band when one lies on it).
  // Both bands hold bins at every rate from 20 kHz on (the bins lie 10 Hz apart at most).
  const double bin_hz = rate / static_cast<double>(N);
  const size_t low_end = static_cast<size_t>(std::floor(6000.0 / bin_hz)) + 1;
  const size_t high_end = static_cast<size_t>(std::floor(10000.0 / bin_hz)) + 1;
  std::vector<float> power(N / 2 + 1);

  double sum = 0.0;
  size_t counted = 0;
  for (size_t start = 0; start + frame <= x.size(); start += frame) {
    float* in = forward.in();
    std::copy(x.begin() + static_cast<std::ptrdiff_t>(start),
              x.begin() + static_cast<std::ptrdiff_t>(start + frame), in);
    std::fill(in + frame, in + N, 0.0f);
    forward.execute();
    dsp::simd::squared_magnitudes(power.data(), reinterpret_cast<const float*>(forward.out()),
                                  high_end);
    // Levels in dB above the frame's lowest in 0-10 kHz; each band's mean level taken over its
    // power ("energy"): 10 log10(mean power / lowest power).
    // The bin at 0 Hz is left out: it holds the recorder's offset (and, once the offset is taken
    // off, whatever of the frame's mean remains, down to an exact 0 that would be the floor of
    // every level).
    double low = 0.0, high = 0.0;
    float lowest = power[1];
    for (size_t k = 1; k < low_end; ++k) {
      low += static_cast<double>(power[k]);
      lowest = std::min(lowest, power[k]);
    }
    for (size_t k = low_end; k < high_end; ++k) {
      high += static_cast<double>(power[k]);
      lowest = std::min(lowest, power[k]);
    }
    low /= static_cast<double>(low_end - 1);
    high /= static_cast<double>(high_end - low_end);
    // A frame of digital silence (or one whose 6-10 kHz band is flat at its lowest level) has no
    // level above its floor to divide by.
    const double floor = static_cast<double>(lowest);
    if (!(floor > 0.0) || !(high > floor)) continue;
    sum += std::log10(low / floor) / std::log10(high / floor);
    ++counted;
  }
  if (counted == 0) throw EngineError::unreliable("hfno", "no frame above its own floor");
  return static_cast<float>(sum / static_cast<double>(counted));
}

float h1_h2(const audio::Audio& audio, const H1H2Params& params) {
  const size_t N = frame_samples("h1_h2", params.frame_seconds, audio.sample_rate,
                                 params.pitch_floor_hz, params.pitch_ceiling_hz);
  const std::vector<float> x = audio.mono_samples();
  if (x.size() < N) throw EngineError::unreliable("h1_h2", "signal shorter than one analysis frame");
  const std::optional<float> f0 =
      median_voiced_f0(audio, params.pitch_floor_hz, params.pitch_ceiling_hz);
  if (!f0) throw EngineError::unreliable("h1_h2", "no voiced f0 detected");

  const float fs = static_cast<float>(audio.sample_rate);
  const float n = static_cast<float>(N);
  const size_t last = N / 2;
  const float f2 = *f0 + *f0;
  const size_t lo1 = floor_index(*f0 * 0.85f * n / fs);
  const size_t lo2 = floor_index(f2 * 0.85f * n / fs);
  // An f0 above about 0.29 of the sample rate puts the second harmonic's search beyond the last
  // bin; there is nothing to measure there.
  if (lo1 > last || lo2 > last)
    throw EngineError::unreliable("h1_h2", "harmonics above the Nyquist frequency");
  const size_t hi1 = std::max(lo1, std::min(last, ceil_index(*f0 * 1.15f * n / fs)));
  const size_t hi2 = std::max(lo2, std::min(last, ceil_index(f2 * 1.15f * n / fs)));

  double sum = 0.0;
  size_t count = 0;
  for_each_magnitude_spectrum(x, N, [&](const std::vector<float>& mag) {
    float h1 = 0.0f, h2 = 0.0f;
    for (size_t k = lo1; k <= hi1; ++k) h1 = std::max(h1, mag[k]);
    for (size_t k = lo2; k <= hi2; ++k) h2 = std::max(h2, mag[k]);
    if (h1 > 0.0f && h2 > 0.0f) {
      sum += 20.0 * std::log10(static_cast<double>(h1) / static_cast<double>(h2));
      ++count;
    }
  });
  if (count == 0) throw EngineError::unreliable("h1_h2", "no analyzable frames");
  return static_cast<float>(sum / static_cast<double>(count));
}

float hnr_d(const audio::Audio& audio, const HnrDParams& params) {
  const size_t N = frame_samples("hnr_d", params.frame_seconds, audio.sample_rate,
                                 params.pitch_floor_hz, params.pitch_ceiling_hz);
  refusal::require_finite("hnr_d", "band_lo_hz", params.band_lo_hz);
  refusal::require_finite("hnr_d", "band_hi_hz", params.band_hi_hz);
  const std::optional<float> f0 =
      median_voiced_f0(audio, params.pitch_floor_hz, params.pitch_ceiling_hz);
  if (!f0) throw EngineError::unreliable("hnr_d", "no voiced f0 detected");
  const std::vector<float> x = audio.mono_samples();
  if (x.size() < N) throw EngineError::unreliable("hnr_d", "signal shorter than one analysis frame");

  const size_t nb = N / 2 + 1;
  std::vector<double> P(nb, 0.0);
  size_t frames = 0;
  for_each_magnitude_spectrum(x, N, [&](const std::vector<float>& mag) {
    for (size_t k = 0; k < nb; ++k) P[k] += static_cast<double>(mag[k] * mag[k]);
    ++frames;
  });
  for (double& p : P) p /= static_cast<double>(frames);

  const float fs = static_cast<float>(audio.sample_rate);
  const float bin = fs / static_cast<float>(N);
  const int64_t top = static_cast<int64_t>(nb - 1);
  // A half-width beyond the spectrum reads nothing more, and keeps k + w from overflowing.
  const int64_t w = std::min(
      std::max<int64_t>(base::saturating_cast<int64_t>(std::ceil(*f0 * 0.25f / bin)), 1), top + 1);
  auto bin_of = [&](double h) {
    return std::min(top, base::round_to<int64_t>(static_cast<float>(h) * *f0 / bin));
  };

  // Harmonic numbers run from the first at or above the band's lower edge (never below the first
  // harmonic: 0 Hz is no harmonic). They are counted in 64-bit floats so that a band reaching far
  // beyond the spectrum cannot wrap them.
  double h = std::max(std::ceil(static_cast<double>(std::max(params.band_lo_hz, 0.0f)) /
                                static_cast<double>(*f0)),
                      1.0);
  double peak_sum = 0.0, noise_sum = 0.0, harmonics = 0.0;
  while (static_cast<float>(h) * *f0 <= params.band_hi_hz) {
    const int64_t k_h = bin_of(h);
    double peak = 0.0;
    for (int64_t k = std::max<int64_t>(k_h - w, 0); k <= std::min(k_h + w, top); ++k)
      peak = std::max(peak, P[static_cast<size_t>(k)]);
    const int64_t a = std::min(top, k_h + w + 1);
    const int64_t k_next = bin_of(h + 1.0);
    const int64_t b = std::max(a, std::max<int64_t>(k_next - w, 0));
    double noise = std::numeric_limits<double>::infinity();
    for (int64_t k = a; k <= b; ++k) noise = std::min(noise, P[static_cast<size_t>(k)]);
    if (std::isinf(noise)) noise = P[static_cast<size_t>(a)];
    if (k_h == top && k_next == top) {
      // Every harmonic from here to the band's upper edge lies at or beyond the last bin and
      // measures exactly this peak and valley: count them at once instead of one by one.
      const double remaining =
          std::max(std::floor(static_cast<double>(params.band_hi_hz) / static_cast<double>(*f0)) - h + 1.0, 1.0);
      peak_sum += remaining * peak;
      noise_sum += remaining * noise;
      harmonics += remaining;
      break;
    }
    peak_sum += peak;
    noise_sum += noise;
    harmonics += 1.0;
    h += 1.0;
  }
  if (harmonics < 2.0)
    throw EngineError::unreliable(
        "hnr_d", fmt::format("too few harmonics in the {}\u2013{} Hz band",
                             base::shortest(params.band_lo_hz), base::shortest(params.band_hi_hz)));
  const double mean_peak = peak_sum / harmonics;
  const double mean_noise = noise_sum / harmonics;
  return static_cast<float>(10.0 * std::log10(mean_peak / std::max(mean_noise, 1e-30)));
}

}  // namespace vonel::clinical
