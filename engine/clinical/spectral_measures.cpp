// Spectral measures of a sustained vowel: high-frequency noise (HFNO), the first-minus-second
// harmonic level (H1-H2) and the in-band harmonics-to-noise ratio (HNR-D).
#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "clinical/centred.hpp"
#include "clinical/clinical.hpp"
#include "clinical/reference_f0.hpp"
#include "clinical/theil.hpp"
#include "dsp/fft.hpp"
#include "dsp/interpolate.hpp"
#include "dsp/simd.hpp"
#include "base/numeric.hpp"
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

// One frame of the breathiness index's harmonic measures: the levels in dB of its spectrum's bins
// (bin k at k * bin_hz), and its f0 read from its own cepstral peak.
struct HarmonicFrame {
  const float* level_db;
  size_t bins;
  double bin_hz;
  double f0;
};

// The power of the first `bins` bins of x[start .. start + frame) transformed whole (zero-padded)
// in the plan's length.
void frame_power(dsp::fft::RealForward32& forward, const audio::Samples& x, size_t start,
                 size_t frame, float* power, size_t bins) {
  float* in = forward.in();
  std::copy(x.begin() + static_cast<std::ptrdiff_t>(start),
            x.begin() + static_cast<std::ptrdiff_t>(start + frame), in);
  std::fill(in + frame, in + forward.size(), 0.0f);
  forward.execute();
  dsp::simd::squared_magnitudes(power, reinterpret_cast<const float*>(forward.out()), bins);
}

// A frame's f0 is sought within half an octave of the recording's reference f0.
constexpr double kHalfOctave = M_SQRT2;

// The bins of every frame lie this far apart at every sample rate. Transformed in the next power
// of two, as the index's script does, a frame's bins lay 5.4-7.8 Hz apart at 16-48 kHz, and the
// same voice read HNR-D 3-6 dB and H1-H2 up to 1.6 dB apart from one rate to another (a harmonic
// of a 0.1 s frame is a lobe 20 Hz wide, and the valleys between are the nulls of its sidelobes);
// on one grid of 5 Hz they read alike, within 0.2 ABI points of the script's bins.
constexpr double kBinHz = 5.0;

// Calls fn(frame) for each rectangular frame of `frame` samples laid side by side (each transformed
// on the grid of kBinHz; a frame of digital silence is passed over). The f0 is the
// quefrency of the power cepstrum's highest point above its Theil line from 1 ms (the line keeps
// the low quefrencies' spectral envelope from winning), refined by the parabola through its
// neighbours. The breathiness index was fitted on H1-H2 and HNR-D read this way, frame by frame on
// the frame's own f0, with the peak sought over the whole pitch range; here it is sought within
// half an octave of the recording's reference f0 (and within the range): over the whole range a
// frame of an /i/ at 150 Hz took the peak at 75 Hz and read an H1-H2 of -25 dB at 22-44 kHz and
// -2 dB at 16 kHz.
template <class Fn>
void for_each_harmonic_frame(const audio::Samples& x, uint32_t sample_rate, size_t frame,
                             float floor_hz, float ceiling_hz, float reference_f0, Fn&& fn) {
  const size_t N = std::max(frame, 2 * base::round_to<size_t>(static_cast<double>(sample_rate) /
                                                              (2.0 * kBinHz)));
  const size_t nb = N / 2 + 1;
  const double rate = static_cast<double>(sample_rate);
  dsp::fft::RealForward32& forward = dsp::fft::RealForward32::get(N);
  dsp::fft::RealInverse32& inverse = dsp::fft::RealInverse32::get(N);
  std::vector<float> power(nb), level(nb), cepstrum(nb), scratch;
  const size_t trend_from = std::min(nb - 1, base::round_to<size_t>(0.001 * rate));
  const double ref = static_cast<double>(reference_f0);
  const double lowest = std::max(static_cast<double>(floor_hz), ref / kHalfOctave);
  const double highest = std::min(static_cast<double>(ceiling_hz), ref * kHalfOctave);
  const size_t q_lo = std::max<size_t>(1, base::round_to<size_t>(rate / highest));
  const size_t q_hi = std::min(nb - 2, base::round_to<size_t>(rate / lowest));
  if (q_lo > q_hi) return;  // no quefrency to seek the peak at: no frame is read
  for (size_t start = 0; start + frame <= x.size(); start += frame) {
    frame_power(forward, x, start, frame, power.data(), nb);
    const float loudest = *std::max_element(power.begin(), power.end());
    if (!(loudest > 0.0f)) continue;
    // Bins 150 dB below the frame's strongest stand for the zeros of a band-limited recording.
    const float least = loudest * 1e-15f;
    std::complex<float>* spectrum = inverse.in();
    for (size_t k = 0; k < nb; ++k) {
      const float l = std::log10(std::max(power[k], least));
      level[k] = 10.0f * l;
      spectrum[k] = {l, 0.0f};
    }
    inverse.execute();
    const float* c = inverse.out();
    for (size_t q = 0; q < nb; ++q)
      cepstrum[q] = 10.0f * std::log10(std::max(c[q] * c[q], 1e-30f));
    const float slope =
        detail::theil_slope(cepstrum.data() + trend_from, nb - trend_from, scratch);
    auto above = [&](size_t q) {
      return static_cast<double>(cepstrum[q]) - static_cast<double>(slope) * static_cast<double>(q);
    };
    size_t peak = q_lo;
    for (size_t q = q_lo + 1; q <= q_hi; ++q)
      if (above(q) > above(peak)) peak = q;
    const auto vertex = dsp::parabola_vertex(above(peak - 1), above(peak), above(peak + 1));
    const double offset = vertex.curvature < 0.0 ? vertex.offset : 0.0;
    fn(HarmonicFrame{level.data(), nb, rate / static_cast<double>(N),
                     rate / (static_cast<double>(peak) + offset)});
  }
}

// The bins at lo_hz .. hi_hz (both ends included; the nearest bin when none lies between them).
std::pair<size_t, size_t> bins_between(const HarmonicFrame& f, double lo_hz, double hi_hz) {
  const double last = static_cast<double>(f.bins - 1);
  const double a = std::clamp(std::ceil(lo_hz / f.bin_hz), 0.0, last);
  const double b = std::clamp(std::floor(hi_hz / f.bin_hz), 0.0, last);
  if (b < a) {
    const double middle = std::round(0.5 * (lo_hz + hi_hz) / f.bin_hz);
    const size_t k = static_cast<size_t>(std::clamp(middle, 0.0, last));
    return {k, k};
  }
  return {static_cast<size_t>(a), static_cast<size_t>(b)};
}

float highest_level(const HarmonicFrame& f, double lo_hz, double hi_hz) {
  const auto [a, b] = bins_between(f, lo_hz, hi_hz);
  return *std::max_element(f.level_db + a, f.level_db + b + 1);
}

// The highest level at lo_hz .. hi_hz read between bins: the vertex of the parabola through the
// highest bin and its neighbours (the top of a harmonic's lobe, which may lie up to 2.5 Hz from
// the nearest bin).
float highest_level_between_bins(const HarmonicFrame& f, double lo_hz, double hi_hz) {
  const auto [a, b] = bins_between(f, lo_hz, hi_hz);
  const size_t k = static_cast<size_t>(std::max_element(f.level_db + a, f.level_db + b + 1) -
                                       f.level_db);
  if (k == 0 || k + 1 >= f.bins) return f.level_db[k];
  const auto vertex = dsp::parabola_vertex(f.level_db[k - 1], f.level_db[k], f.level_db[k + 1]);
  return vertex.curvature < 0.0f ? vertex.value : f.level_db[k];
}

float lowest_level(const HarmonicFrame& f, double lo_hz, double hi_hz) {
  const auto [a, b] = bins_between(f, lo_hz, hi_hz);
  return *std::min_element(f.level_db + a, f.level_db + b + 1);
}

// A harmonic's peak is the highest level within 20 Hz of it, as the index's measures read it.
constexpr double kHarmonicReachHz = 20.0;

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
    frame_power(forward, x, start, frame, power.data(), high_end);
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
  // Without its offset: a constant lifts the spectrum's lowest bins and with them the cepstrum. (The
  // reference f0, median_voiced_f0's, is read from the same centred samples.)
  const audio::Audio centred = detail::centred_mono(audio);
  const audio::Samples& x = centred.samples;
  if (x.size() < N) throw EngineError::unreliable("h1_h2", "signal shorter than one analysis frame");
  const std::optional<float> f0 = detail::reference_f0(centred, params.pitch_floor_hz, params.pitch_ceiling_hz);
  if (!f0) throw EngineError::unreliable("h1_h2", "no voiced f0 detected");
  // An f0 near a quarter of the sample rate puts the second harmonic's reach beyond the last bin;
  // there is nothing to measure there.
  const double highest_f0 =
      std::min(static_cast<double>(params.pitch_ceiling_hz), static_cast<double>(*f0) * kHalfOctave);
  if (2.0 * highest_f0 + kHarmonicReachHz > 0.5 * static_cast<double>(audio.sample_rate))
    throw EngineError::unreliable("h1_h2", "harmonics above the Nyquist frequency");

  double sum = 0.0;
  size_t count = 0;
  for_each_harmonic_frame(x, audio.sample_rate, N, params.pitch_floor_hz,
                          params.pitch_ceiling_hz, *f0, [&](const HarmonicFrame& f) {
    const double h1 = f.f0, h2 = 2.0 * f.f0;
    sum += static_cast<double>(
               highest_level_between_bins(f, h1 - kHarmonicReachHz, h1 + kHarmonicReachHz)) -
           static_cast<double>(
               highest_level_between_bins(f, h2 - kHarmonicReachHz, h2 + kHarmonicReachHz));
    ++count;
  });
  if (count == 0) throw EngineError::unreliable("h1_h2", "no analyzable frames");
  return static_cast<float>(sum / static_cast<double>(count));
}

float hnr_d(const audio::Audio& audio, const HnrDParams& params) {
  const size_t N = frame_samples("hnr_d", params.frame_seconds, audio.sample_rate,
                                 params.pitch_floor_hz, params.pitch_ceiling_hz);
  refusal::require_finite("hnr_d", "band_lo_hz", params.band_lo_hz);
  refusal::require_finite("hnr_d", "band_hi_hz", params.band_hi_hz);
  const audio::Audio centred = detail::centred_mono(audio);
  const audio::Samples& x = centred.samples;
  const std::optional<float> f0 = detail::reference_f0(centred, params.pitch_floor_hz, params.pitch_ceiling_hz);
  if (!f0) throw EngineError::unreliable("hnr_d", "no voiced f0 detected");
  if (x.size() < N) throw EngineError::unreliable("hnr_d", "signal shorter than one analysis frame");

  // Per frame: the mean level of the harmonic peaks in the band less the mean level of the valleys
  // after them (the lowest level from 20 Hz above a harmonic to 20 Hz below the next), in dB; the
  // mean over the frames with two harmonics in the band. Harmonic numbers run from the first at or
  // above the band's lower edge (never below the first: 0 Hz is no harmonic), and stop at the
  // spectrum's end.
  const double lo = std::max(static_cast<double>(params.band_lo_hz), 0.0);
  const double hi = std::min(static_cast<double>(params.band_hi_hz),
                             0.5 * static_cast<double>(audio.sample_rate));
  double sum = 0.0;
  size_t count = 0;
  for_each_harmonic_frame(x, audio.sample_rate, N, params.pitch_floor_hz,
                          params.pitch_ceiling_hz, *f0, [&](const HarmonicFrame& f) {
    const double f0_hz = f.f0;
    double peaks = 0.0, valleys = 0.0, harmonics = 0.0;
    for (double h = std::max(std::ceil(lo / f0_hz), 1.0); h * f0_hz <= hi; h += 1.0) {
      peaks += highest_level(f, h * f0_hz - kHarmonicReachHz, h * f0_hz + kHarmonicReachHz);
      valleys +=
          lowest_level(f, h * f0_hz + kHarmonicReachHz, (h + 1.0) * f0_hz - kHarmonicReachHz);
      harmonics += 1.0;
    }
    if (harmonics < 2.0) return;
    sum += (peaks - valleys) / harmonics;
    ++count;
  });
  if (count == 0)
    throw EngineError::unreliable(
        "hnr_d", fmt::format("too few harmonics in the {}\u2013{} Hz band",
                             base::shortest(params.band_lo_hz), base::shortest(params.band_hi_hz)));
  return static_cast<float>(sum / static_cast<double>(count));
}

}  // namespace vonel::clinical
