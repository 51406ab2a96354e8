#include "dsp/spectrogram.hpp"

#include <fmt/format.h>

#include "dsp/limits.hpp"
#include "error/error.hpp"

namespace vonel::dsp::spectrogram {

std::vector<float> power_spectrogram(std::span<const std::complex<float>> data, size_t n_frames,
                                     size_t n_bins) {
  const size_t expected = saturating_product(n_frames, n_bins);
  if (data.size() != expected)
    assertion_failed(fmt::format("assertion `left == right` failed: STFT length mismatch\n  left: {}\n right: {}",
                                 data.size(), expected));
  std::vector<float> power(expected);
  for (size_t f = 0; f < n_frames; ++f) {
    const std::complex<float>* bins = data.data() + f * n_bins;
    for (size_t k = 0; k < n_bins; ++k) {
      const float re = bins[k].real(), im = bins[k].imag();
      power[k * n_frames + f] = re * re + im * im;
    }
  }
  return power;
}

}  // namespace vonel::dsp::spectrogram
