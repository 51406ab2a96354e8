// The ceiling on buffers whose size an analysis takes from its parameters rather than from the
// signal it was given (a window length, a band count, a target frame count ...). A parameter
// that asks for more is refused (EngineError::refused: the caller's mistake, a ValueError in
// Python) before anything is allocated, instead of exhausting memory.
#pragma once

#include <cstddef>
#include <string_view>

namespace vonel::dsp {

// 2^30 values: 4 GiB of 32-bit floats, 8 GiB of complex values.
inline constexpr size_t kMaxBufferValues = size_t{1} << 30;

// a * b, or SIZE_MAX when the product does not fit.
constexpr size_t saturating_product(size_t a, size_t b) {
  if (a != 0 && b > static_cast<size_t>(-1) / a) return static_cast<size_t>(-1);
  return a * b;
}

// Refuses with "<what>: <count> values exceed the limit of 1073741824" when count is too large.
void check_buffer(size_t count, std::string_view what);

// The longest frame (window and FFT length) that a framed analysis transforms: 2^26 samples, over
// an hour of 16 kHz audio in one frame. A frame's working set (window, FFT buffers, per-bin
// filterbank state) is several times its length, so this sits well below kMaxBufferValues.
inline constexpr size_t kMaxFrameLength = size_t{1} << 26;

// Refuses with "<what>: <length> samples exceed the frame length limit of 67108864" when the
// frame is too long (an analysis whose frames cost more per sample names a lower limit).
void check_frame_length(size_t length, std::string_view what, size_t limit = kMaxFrameLength);

// A frame or hop given in seconds that no frame grid can use: not finite, or shorter than half a
// sample at `rate` (it rounds to no sample at all). Refused as "{where}: {name} must be ..., got
// {seconds}". Positive values are the caller's own check (some analyses stop on them).
void check_grid_seconds(std::string_view where, std::string_view name, float seconds, float rate);

// A frequency that no band of a spectrum can start or end at: not finite, or below 0 Hz. Refused
// as "{where}: {name} must be a finite frequency of at least 0 Hz, got {hz}".
void check_frequency(std::string_view where, std::string_view name, float hz);

}  // namespace vonel::dsp
