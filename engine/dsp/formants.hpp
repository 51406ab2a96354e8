// Formant tracking: per frame, pre-emphasis, a Hann window, an LPC fit and the roots of the
// prediction polynomial, turned into resonance frequencies and bandwidths.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "dsp/lpc.hpp"

namespace vonel::dsp::formants {

struct FormantParams {
  std::optional<size_t> lpc_order;  // of the analysed frame; absent: default_lpc_order(n_formants)
  size_t n_formants = 5;            // the most formants kept per frame; must be above 0
  float frame_size_seconds = 0.025f;
  float hop_seconds = 0.010f;
  float pre_emphasis = 0.97f;  // first-difference coefficient at the rate of the fit; exactly 0: off
  float max_bandwidth_hz = 1000.0f;
  float min_frequency_hz = 50.0f;
  lpc::LpcMethod method = lpc::LpcMethod::Burg;
};

struct FormantFrame {
  std::vector<float> frequencies;  // Hz, ascending, at most n_formants
  std::vector<float> bandwidths;   // Hz, co-indexed with frequencies
  double time_seconds = 0;         // frame centre
};

// The formants are looked for below a ceiling of kCeilingPerFormantHz per formant (5500 Hz for
// five, where the fifth formant of a short vocal tract lies), and each frame is analysed in that
// band alone: resampled to twice the ceiling when the signal's rate is above that. A wider band
// would leave the fit poles for the spectrum above the formants, which a low order cannot spare
// and a high one spends on splitting F1 or on peaks between F1 and F2.
inline constexpr uint32_t kCeilingPerFormantHz = 1100;

// The rate a frame is analysed at: twice the ceiling of n_formants (11000 Hz for five), or the
// signal's own rate when that is not above it. Saturates rather than wraps for an absurd
// n_formants.
uint32_t analysis_rate(uint32_t sample_rate, size_t n_formants);

// The order fitted when none is given: 2 n_formants, a pole pair per formant in the band of the
// analysis rate, as Praat's Burg tracker fits. Two more poles than the band's formants are spare
// wherever the band above the last formant is empty (a clean vowel, a telephone band): they split
// F1 or settle between two formants as a peak that is reported. Saturates rather than wraps for
// an absurd n_formants.
size_t default_lpc_order(size_t n_formants);

// The number of samples a frame of `frame` samples is analysed over: the frame and half a frame
// on each side, centred on the frame's centre (twice the frame, less one for an odd frame).
size_t analysis_span(size_t frame);

// The parameters' checks, before any work: the four stops of formants() below, in their order,
// then refusals (EngineError::refused, naming the parameter and its value) of values that leave
// nothing to compute: a frame or hop length or a pre-emphasis coefficient that is not finite, a
// bandwidth limit not above 0 (infinity keeps every bandwidth), a lowest frequency that is not
// finite. formants() makes them itself; a caller that prepares the signal first (a mixdown) makes
// them before that.
void check_params(uint32_t sample_rate, const FormantParams& params);

// One frame per hop on the shared frame grid of the signal's own rate, in time order. Each frame
// is analysed over analysis_span() samples centred on its centre (zeros beyond the signal's ends),
// resampled to analysis_rate(), pre-emphasised and weighted there by a Gaussian that falls to
// e^-12 at the span's ends (its effective length is about the frame's), then fitted. So the frame,
// the hop, the pre-emphasis coefficient (a first difference at the rate of the fit) and the
// limits in Hz mean the same at every rate. A frame whose fit or root search fails, or in which no
// root qualifies, has empty lists. No frames at all when the signal is shorter than one frame, the
// hop rounds to 0 or the LPC order is not below the number of samples fitted.
// Stops, in this order, with "formants: sample_rate must be > 0", "formants:
// frame_size_seconds must be > 0", "formants: hop_seconds must be > 0" (NaN fails both) and
// "formants: n_formants must be > 0"; then refuses what check_params refuses.
std::vector<FormantFrame> formants(std::span<const float> samples, uint32_t sample_rate,
                                   const FormantParams& params);

}  // namespace vonel::dsp::formants
