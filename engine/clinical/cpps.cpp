// Smoothed cepstral peak prominence as the clinics' norms read it: the power cepstrogram of the
// voice band (the sound at 10 kHz, pre-emphasised from 50 Hz, each frame less its mean, a Gaussian
// window of 0.1 s every 2 ms), smoothed over 10 ms in time and 1 ms in quefrency; per frame, the
// height in dB of its peak between the shortest and the longest expected period above a robust
// straight trend line (Theil's: the median of the slopes between the points of the two halves,
// from 1 ms on); the mean over frames.
//
// The settings are those of the published AVQI v03.01 and ABI scripts (a pitch floor of 60 Hz for
// the window, 5 kHz of band, the peak searched between 60 and 330 Hz), under which the norms the
// clinics grade by were made. Measured against Praat with those settings on breathy vowels (/a/
// and /i/ at 120 and 200 Hz, aspiration noise at 30-7 dB) and on espeak-ng vowels and sentences
// (voices m1 m3 f2 f4) at 16 and 44.1 kHz: within 0.4 dB on every one, Spearman 0.998.
#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <cstdint>
#include <vector>

#include "base/numeric.hpp"
#include "clinical/centred.hpp"
#include "clinical/clinical.hpp"
#include "clinical/theil.hpp"
#include "dsp/fft.hpp"
#include "dsp/interpolate.hpp"
#include "dsp/resample.hpp"
#include "dsp/simd.hpp"
#include "error/error.hpp"
#include "error/refusal.hpp"

namespace vonel::clinical {

namespace {

namespace simd = dsp::simd;

// The cepstrogram's sound: the voice band up to 5 kHz, at twice that rate (a telephone recording
// is brought up to it: its band then ends at 4 kHz, which moves the reading by 0.2 dB at most on
// our breathy vowels).
constexpr uint32_t kRate = 10000;
// Pre-emphasis from 50 Hz: x[i] - exp(-2 pi 50 / rate) x[i - 1].
constexpr double kPreEmphasisHz = 50.0;
// A Gaussian window of physical length 2 x 3 / 60 s (three periods of a 60 Hz voice, doubled),
// in a transform of the next power of two; a frame every 2 ms.
constexpr size_t kWindow = 1000;
constexpr size_t kFft = 1024;
constexpr size_t kQuefrencies = kFft / 2 + 1;  // 0 .. 51.2 ms
constexpr size_t kHop = 20;
// Smoothing of the cepstrogram's power: 10 ms in time (5 frames, centred) and 1 ms of quefrency
// as an odd count of bins centred on each (11, from 5 before to 5 after, the ends repeated). On
// breathy vowels and espeak-ng voices this lands within 0.4 dB of Praat with the same settings;
// 8, 10 and 12 bins within 1.7, 0.6 and 0.8 dB.
constexpr size_t kTimeFrames = 5;
constexpr size_t kQuefrencyBins = 11;
// The trend line from 1 ms to the end of the cepstrum.
constexpr size_t kTrendFrom = 10;
// 120 dB: about the stop band of a good resampling filter. On breathy vowels at 8 kHz, 120 dB
// read within 0.6 dB of the same voice at 16-48 kHz; 90, 100 and 140 dB within 1.0, 0.8 and 0.9.
constexpr float kStopBand = 1e-12f;
// Below every power a frame of sound holds: digital silence reads flat, with no peak.
constexpr float kPowerFloor = 1e-30f;
// 10 log10(x) = kDecibels ln(x).
constexpr float kDecibels = 4.3429448190325182f;

// The window: (exp(-12 u^2) - exp(-12)) / (1 - exp(-12)), u from -1 to 1 over its length (the
// sample centres), so that it reaches 0 at its ends.
std::array<float, kWindow> gaussian_window() {
  std::array<float, kWindow> w{};
  const double edge = std::exp(-12.0);
  for (size_t i = 0; i < kWindow; ++i) {
    const double u = 2.0 * (static_cast<double>(i) + 0.5) / static_cast<double>(kWindow) - 1.0;
    w[i] = static_cast<float>((std::exp(-12.0 * u * u) - edge) / (1.0 - edge));
  }
  return w;
}

// ln of n values in place (n a multiple of the lane count).
void log_in_place(float* v, size_t n) {
  for (size_t i = 0; i < n; i += simd::kLanes) simd::store(v + i, simd::ln(simd::load(v + i)));
}

}  // namespace

float cpps(const audio::Audio& audio, const CppsParams& params) {
  refusal::require_range("cpps", "pitch_floor_hz", params.pitch_floor_hz, "pitch_ceiling_hz",
                         params.pitch_ceiling_hz);
  // Without its offset and drift: a constant would lift the lowest bins of every frame's spectrum.
  const audio::Samples centred = detail::centred_mono_samples(audio);
  std::vector<float> x = dsp::resample_to_hz(centred, audio.sample_rate, kRate);
  const size_t n = x.size();
  // Digital silence stays silence at the analysis rate: the resampler rings into it, 150 dB down,
  // and a log spectrum does not see a frame's level, so the ringing read as a voice of its own (a
  // second of silence before a vowel moved the reading by 0.07 dB with the rounding of an offset
  // taken off the vowel).
  if (audio.sample_rate != kRate) {
    const size_t shortest = detail::silence_samples(audio.sample_rate);
    const double scale = static_cast<double>(kRate) / static_cast<double>(audio.sample_rate);
    for (size_t i = 0; i < centred.size();) {
      if (centred[i] != 0.0f) {
        ++i;
        continue;
      }
      size_t end = i;
      while (end < centred.size() && centred[end] == 0.0f) ++end;
      if (end - i >= shortest) {
        const size_t from = std::min(base::saturating_cast<size_t>(std::ceil(static_cast<double>(i) * scale)), n);
        const size_t to = std::min(base::saturating_cast<size_t>(std::floor(static_cast<double>(end) * scale)), n);
        if (from < to) std::fill(x.begin() + static_cast<std::ptrdiff_t>(from), x.begin() + static_cast<std::ptrdiff_t>(to), 0.0f);
      }
      i = end;
    }
  }
  if (n < kWindow) throw EngineError::unreliable("cpps", "signal shorter than one analysis frame");

  // The peak's quefrency range in bins (the parabola through a bin's neighbours needs one on
  // either side) and the trend's.
  const float rate = static_cast<float>(kRate);
  const int64_t q_lo = std::max<int64_t>(
      base::saturating_cast<int64_t>(std::floor(rate / params.pitch_ceiling_hz)), 1);
  const int64_t q_hi = std::min<int64_t>(
      base::saturating_cast<int64_t>(std::ceil(rate / params.pitch_floor_hz)), kQuefrencies - 2);
  if (q_hi <= q_lo) throw EngineError::unreliable("cpps", "degenerate quefrency ranges");

  // The first bin above the recording's own band (none when it reaches 5 kHz).
  const size_t lacking = audio.sample_rate >= kRate
                             ? kQuefrencies
                             : static_cast<size_t>(std::ceil(0.5 * audio.sample_rate * kFft / kRate));
  // Pre-emphasis, from the last sample back so that each reads its unchanged predecessor.
  const float a = static_cast<float>(std::exp(-2.0 * M_PI * kPreEmphasisHz / kRate));
  for (size_t i = n - 1; i > 0; --i) x[i] -= a * x[i - 1];

  // The frames centred in the signal: as many as fit at the hop, the spare samples split evenly.
  const size_t frames = (n - kWindow) / kHop + 1;
  const size_t first = (n - (kWindow + (frames - 1) * kHop)) / 2;
  static const std::array<float, kWindow> window = gaussian_window();
  dsp::fft::RealForward32& forward = dsp::fft::RealForward32::get(kFft);
  dsp::fft::RealInverse32& inverse = dsp::fft::RealInverse32::get(kFft);

  // The power cepstra of the frames that the time smoothing reads, in a ring; the log power
  // spectrum padded to whole vectors.
  constexpr size_t kPadded = (kQuefrencies + simd::kLanes - 1) / simd::kLanes * simd::kLanes;
  std::vector<std::array<float, kQuefrencies>> ring(kTimeFrames);
  std::array<float, kPadded> log_power{};
  const auto power_cepstrum = [&](size_t frame, std::array<float, kQuefrencies>& out) {
    // Less the frame's own mean: what is left of 0 Hz after the pre-emphasis is no part of the
    // voice, and the depth of the spectrum's lowest bins, where a frame's mean is near zero,
    // reached every quefrency of the cepstrum (on one breathy /i/, a mean of 70 dB below the voice
    // moved the reading by 1.5 dB).
    const float* from = x.data() + first + frame * kHop;
    float mean_sum = 0.0f;
    for (size_t i = 0; i < kWindow; ++i) mean_sum += from[i];
    const float mean = mean_sum / static_cast<float>(kWindow);
    float* in = forward.in();
    for (size_t i = 0; i < kWindow; ++i) in[i] = (from[i] - mean) * window[i];
    std::fill(in + kWindow, in + kFft, 0.0f);
    forward.execute();
    simd::squared_magnitudes(log_power.data(), reinterpret_cast<const float*>(forward.out()),
                             kQuefrencies);
    // The band a recording below 10 kHz lacks reads as a resampling filter's stop band leaves
    // it, kStopBand below the frame's strongest bin: exact zeros there would be a cliff in the
    // log spectrum of a depth set by rounding, which reaches every quefrency.
    if (lacking < kQuefrencies) {
      const float stop = *std::max_element(log_power.begin(), log_power.begin() + kQuefrencies) * kStopBand;
      for (size_t k = lacking; k < kQuefrencies; ++k) log_power[k] = std::max(log_power[k], stop);
    }
    for (size_t k = 0; k < kQuefrencies; ++k) log_power[k] += kPowerFloor;
    log_in_place(log_power.data(), kPadded);
    std::complex<float>* L = inverse.in();  // the transform overwrites it: filled every frame
    for (size_t k = 0; k < kQuefrencies; ++k) L[k] = {log_power[k], 0.0f};
    inverse.execute();
    const float* c = inverse.out();
    for (size_t q = 0; q < kQuefrencies; ++q) out[q] = c[q] * c[q];
  };

  constexpr size_t kHalf = kTimeFrames / 2;
  constexpr size_t kTrendPoints = kQuefrencies - kTrendFrom;
  std::array<float, kPadded> smoothed{};
  std::array<float, kQuefrencies + kQuefrencyBins> across{};
  std::array<float, kTrendPoints> residual{};
  std::vector<float> scratch;
  double sum = 0.0;
  size_t computed = 0;  // frames whose power cepstrum is in the ring
  for (size_t f = 0; f < frames; ++f) {
    // The frames f - 2 .. f + 2 that exist.
    const size_t from = f >= kHalf ? f - kHalf : 0, to = std::min(frames - 1, f + kHalf);
    for (; computed <= to; ++computed) power_cepstrum(computed, ring[computed % kTimeFrames]);
    // Over time: the mean of those frames, in frame order.
    for (size_t q = 0; q < kQuefrencies; ++q) {
      float s = 0.0f;
      for (size_t t = from; t <= to; ++t) s += ring[t % kTimeFrames][q];
      across[q + kQuefrencyBins / 2] = s / static_cast<float>(to - from + 1);
    }
    // Over quefrency: the mean of bins q - 5 .. q + 5, the end bins standing for those beyond.
    for (size_t j = 0; j < kQuefrencyBins / 2; ++j) {
      across[j] = across[kQuefrencyBins / 2];
      across[kQuefrencies + kQuefrencyBins / 2 + j] = across[kQuefrencies + kQuefrencyBins / 2 - 1];
    }
    for (size_t q = 0; q < kQuefrencies; ++q) {
      float s = 0.0f;
      for (size_t j = 0; j < kQuefrencyBins; ++j) s += across[q + j];
      smoothed[q] = s / static_cast<float>(kQuefrencyBins) + kPowerFloor;
    }
    log_in_place(smoothed.data(), kPadded);
    float* db = smoothed.data();
    for (size_t q = 0; q < kQuefrencies; ++q) db[q] *= kDecibels;

    // The trend: Theil's slope, and the median of the points less it as the intercept. The median
    // of the slopes between every two points (126,000 of them) read no closer to Praat (0.36 dB at
    // most on our voices; these 251 slopes, 0.35) at twenty times the cost.
    const float* y = db + kTrendFrom;
    const float b = detail::theil_slope(y, kTrendPoints, scratch);
    for (size_t i = 0; i < kTrendPoints; ++i) residual[i] = y[i] - b * static_cast<float>(i);
    std::nth_element(residual.begin(), residual.begin() + kTrendPoints / 2, residual.end());
    const float intercept = residual[kTrendPoints / 2];  // an odd count of points

    // The peak: the highest bin (the first of equals), refined by the parabola through it and
    // its neighbours.
    int64_t peak = q_lo;
    for (int64_t q = q_lo + 1; q <= q_hi; ++q)
      if (db[q] > db[peak]) peak = q;
    const double y1 = db[peak];
    const auto vertex = dsp::parabola_vertex<double>(db[peak - 1], y1, db[peak + 1]);
    const bool bent = vertex.curvature != 0.0;
    const double offset = bent ? vertex.offset : 0.0;
    const double height = bent ? vertex.value : y1;
    const double at = static_cast<double>(peak) + offset - static_cast<double>(kTrendFrom);
    sum += height - (static_cast<double>(intercept) + static_cast<double>(b) * at);
  }
  return static_cast<float>(sum / static_cast<double>(frames));
}

}  // namespace vonel::clinical
