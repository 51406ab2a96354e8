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

// The power spectrogram of stft::stft(samples, window, hop), written into `out`
// (stft::shape(...).n_frames * n_bins floats), with the same values and the same stops as that
// STFT followed by power_spectrogram, without ever holding the STFT: the frames' power goes
// through a small tile that is written out a block of frames at a time.
void power_spectrogram_into(std::span<const float> samples, std::span<const float> window,
                            size_t hop, float* out);

}  // namespace vonel::dsp::spectrogram
