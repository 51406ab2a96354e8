// Mel-band features on the Slaney mel scale: the triangular, area-normalised filterbank, natural-log
// mel energies, MFCC (orthonormal DCT-II of the log-mel vector) and the Whisper model's log-mel
// front end. All arithmetic is in 32-bit floats; every frame goes through an unnormalised real FFT
// of length n_fft (n_fft/2 + 1 bins) and its power re^2 + im^2.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace vonel::dsp::mfcc {

// A row-major matrix of 32-bit floats, one row per frame. Without frames: 0 rows, `cols` columns.
struct Matrix {
  std::vector<float> data;
  size_t rows = 0;
  size_t cols = 0;
};

float hz_to_mel(float hz);
float mel_to_hz(float mel);

// n_mels rows by n_fft/2 + 1 bins, row-major; bin k stands for the frequency rate * k / n_fft.
std::vector<float> slaney_mel_filterbank(size_t n_mels, size_t n_fft, float sample_rate,
                                         float f_min, float f_max);

// ln(mel energy + 1e-10), symmetric Hann window, frames start at 0 and advance by hop_length
// while a whole window fits.
Matrix log_mel(std::span<const float> samples, uint32_t sample_rate, size_t n_fft,
               size_t hop_length, size_t n_mels, float f_min, float f_max);

// The upper band edge when the caller gives none: half the sample rate.
inline float default_f_max(uint32_t sample_rate) { return static_cast<float>(sample_rate) / 2.0f; }

// The analysis a caller gets when it names none (f_max: default_f_max).
struct MfccParams {
  float frame_size_seconds = 0.025f, hop_seconds = 0.010f;  // the frame grid
  size_t n_mels = 40, n_mfcc = 13;                          // mel bands, coefficients kept
  float f_min = 0.0f;
};

// Frame and hop lengths in seconds on the shared frame grid (rounded half away from zero).
Matrix mfcc(std::span<const float> samples, uint32_t sample_rate, size_t n_mels, size_t n_mfcc,
            float frame_size_seconds, float hop_seconds, float f_min, float f_max);

// The Whisper model's own front end: 25 ms frames, 10 ms hop at 16 kHz, 80 mel bands.
struct WhisperParams {
  size_t n_fft = 400;
  size_t hop_length = 160;
  size_t n_mels = 80;
};

// Reflect padding of n_fft/2, periodic Hann window, log10 with floor 1e-10, floor at the maximum
// minus 8, then (x + 4) / 4; the last frame is dropped. With target_frames the signal is cut or
// zero-padded to target_frames * hop_length samples and the result has exactly target_frames rows.
Matrix log_mel_whisper(std::span<const float> samples, uint32_t sample_rate, size_t n_fft,
                       size_t hop_length, size_t n_mels, std::optional<size_t> target_frames);

}  // namespace vonel::dsp::mfcc
