// Resampling of a mono signal in the frequency domain (band-limited, periodic extension).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace vonel::dsp {

// The number of samples resample_to_hz gives for n samples: n when the rates are equal or n is 0,
// else floor(n * to_hz / from_hz) without overflow, or SIZE_MAX when that is above the buffer
// limit. None when the resampler refuses the signal: a non-empty input that would leave fewer than
// 2 samples at to_hz. A from_hz of 0 (with a different to_hz and at least 1 sample) stops the call
// with "attempt to divide by zero".
std::optional<size_t> resampled_length(size_t n, uint32_t from_hz, uint32_t to_hz);

// resample_to_hz (below) for many signals of one length, as a frame loop meets them: each call
// turns n samples into m (the same band and scale as resample_to_hz of n samples to a rate that
// gives m), through the thread's cached FFT plans, so that the loop pays for its plans once and
// allocates nothing. n and m must be at least 1.
class FrameResampler {
 public:
  FrameResampler(size_t n, size_t m);
  // Writes the m samples of `in` (n samples) to `out` (m samples).
  void resample(std::span<const float> in, std::span<float> out);

 private:
  size_t n_;
  size_t m_;
};

// The signal at to_hz, resampled_length(samples.size(), from_hz, to_hz) samples long (a copy when
// the rates are equal). Never hands back input it did not resample: a signal whose length is none
// stops the call, and so does one above the buffer limit, before anything is allocated. Callers that
// can meet such a signal check resampled_length first and refuse it in their own terms.
std::vector<float> resample_to_hz(std::span<const float> samples, uint32_t from_hz, uint32_t to_hz);

// Whether a signal at from_hz, brought to to_hz, carries an analysis's band up to above top_hz.
// Resampling down keeps all that the target rate carries; but the samples an upsampling adds carry
// nothing above the source's Nyquist frequency (from_hz / 2), so upsampled from a source whose band
// ends at top_hz or below, the analysis would weigh rounding residue in the place of signal, at a
// cost that the target rate sets, not the signal. Callers refuse such a signal, in their own terms,
// before the resampling is spent.
bool upsampling_carries(uint32_t from_hz, uint32_t to_hz, double top_hz);

}  // namespace vonel::dsp
