// Power spectrogram: |X|^2 of an STFT, laid out bin-major (bin k, frame f at k * n_frames + f).
#pragma once

#include <complex>
#include <cstddef>
#include <span>
#include <vector>

namespace vonel::dsp::spectrogram {

// Stops with the equality assertion "STFT length mismatch" unless data has n_frames * n_bins bins.
std::vector<float> power_spectrogram(std::span<const std::complex<float>> data, size_t n_frames,
                                     size_t n_bins);

}  // namespace vonel::dsp::spectrogram
