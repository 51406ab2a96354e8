// Resampling of a mono signal in the frequency domain (band-limited, periodic extension).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace vonel::dsp {

// floor(n * to_hz / from_hz) samples at to_hz. The input comes back unchanged when it has fewer
// than 2 samples, when the rates are equal, or when fewer than 2 output samples would result.
// A from_hz of 0 (with a different to_hz and at least 2 samples) stops the call with
// "attempt to divide by zero"; an output above the buffer limit stops it too.
std::vector<float> resample_to_hz(std::span<const float> samples, uint32_t from_hz, uint32_t to_hz);

// floor(n * to_hz / from_hz) without overflow, or SIZE_MAX when it is above the buffer limit: the
// length resample_to_hz gives when it resamples at all. from_hz must not be 0.
size_t resampled_length(size_t n, uint32_t from_hz, uint32_t to_hz);

}  // namespace vonel::dsp
