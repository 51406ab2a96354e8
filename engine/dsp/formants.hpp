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
  std::optional<size_t> lpc_order;  // absent: default_lpc_order(sample_rate, n_formants)
  size_t n_formants = 5;            // the most formants kept per frame; must be above 0
  float frame_size_seconds = 0.025f;
  float hop_seconds = 0.010f;
  float pre_emphasis = 0.97f;  // exactly 0 switches pre-emphasis off
  float max_bandwidth_hz = 1000.0f;
  float min_frequency_hz = 50.0f;
  lpc::LpcMethod method = lpc::LpcMethod::Burg;
};

struct FormantFrame {
  std::vector<float> frequencies;  // Hz, ascending, at most n_formants
  std::vector<float> bandwidths;   // Hz, co-indexed with frequencies
  double time_seconds = 0;         // frame centre
};

// The order fitted when none is given: one pole pair per kHz of the signal's bandwidth plus two,
// round(sample_rate / 1000) + 2, so that a wider band gets the poles its spectrum needs; never
// below 2 n_formants + 2, the fewest that leave a pole pair per formant and two for the source.
// Saturates rather than wraps for an absurd n_formants.
size_t default_lpc_order(uint32_t sample_rate, size_t n_formants);

// One frame per hop on the shared frame grid, in time order; a frame whose fit or root search
// fails, or in which no root qualifies, has empty lists. No frames at all when the signal is
// shorter than one frame, the hop rounds to 0 or the LPC order is not below the frame length.
// Stops, in this order, with "formants: sample_rate must be > 0", "formants:
// frame_size_seconds must be > 0", "formants: hop_seconds must be > 0" (NaN fails both) and
// "formants: n_formants must be > 0".
std::vector<FormantFrame> formants(std::span<const float> samples, uint32_t sample_rate,
                                   const FormantParams& params);

}  // namespace vonel::dsp::formants
