#include "dsp/spectrogram.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "dsp/limits.hpp"
#include "dsp/simd.hpp"
#include "dsp/stft.hpp"
#include "error/error.hpp"

namespace vonel::dsp::spectrogram {

namespace {

// Frames of power gathered frame-major into a tile of up to kMaxTileFrames frames (as many as
// kTileBytes hold, at least one), then written to the bin-major result four bins by four frames
// at a time through 4 x 4 transposes, so that each row of the result is written in runs of
// consecutive frames. Rows lie a whole frame count apart: a write per row and frame would miss
// the cache nearly every time.
class BinMajorTiles {
 public:
  static constexpr size_t kMaxTileFrames = 64, kTileBytes = size_t{256} << 10;

  BinMajorTiles(size_t n_frames, size_t n_bins, float* out)
      : n_frames_(n_frames), n_bins_(n_bins), out_(out),
        tile_frames_(std::clamp(kTileBytes / (std::max(n_bins, size_t{1}) * sizeof(float)), size_t{1},
                                kMaxTileFrames)),
        tile_(std::min(n_frames, tile_frames_) * n_bins) {}

  // Frames come in order, f = 0 .. n_frames-1.
  void add(size_t f, const std::complex<float>* bins) {
    const size_t j = f % tile_frames_;
    simd::squared_magnitudes(tile_.data() + j * n_bins_, reinterpret_cast<const float*>(bins), n_bins_);
    if (j + 1 == tile_frames_ || f + 1 == n_frames_) flush(f - j, j + 1);
  }

 private:
  // Writes the tile's `count` frames, frames first .. first + count - 1 of the result.
  void flush(size_t first, size_t count) {
    const size_t whole_bins = n_bins_ - n_bins_ % 4, whole_frames = count - count % 4;
    const float* tile = tile_.data();
    const size_t row = n_frames_;
    for (size_t k = 0; k < whole_bins; k += 4) {
      float* dst = out_ + k * row + first;
      const float* src = tile + k;
      size_t j = 0;
      for (; j < whole_frames; j += 4) {
        simd::f32x4 a = simd::load(src + j * n_bins_), b = simd::load(src + (j + 1) * n_bins_),
                 c = simd::load(src + (j + 2) * n_bins_), d = simd::load(src + (j + 3) * n_bins_);
        simd::transpose(a, b, c, d);
        simd::store(dst + j, a);
        simd::store(dst + row + j, b);
        simd::store(dst + 2 * row + j, c);
        simd::store(dst + 3 * row + j, d);
      }
      for (; j < count; ++j)
        for (size_t i = 0; i < 4; ++i) dst[i * row + j] = src[j * n_bins_ + i];
    }
    for (size_t k = whole_bins; k < n_bins_; ++k) {
      float* dst = out_ + k * row + first;
      for (size_t j = 0; j < count; ++j) dst[j] = tile[j * n_bins_ + k];
    }
  }

  size_t n_frames_, n_bins_;
  float* out_;
  size_t tile_frames_;
  std::vector<float> tile_;
};

}  // namespace

std::vector<float> power_spectrogram(std::span<const std::complex<float>> data, size_t n_frames,
                                     size_t n_bins) {
  const size_t expected = saturating_product(n_frames, n_bins);
  if (data.size() != expected)
    assertion_failed(fmt::format("assertion `left == right` failed: STFT length mismatch\n  left: {}\n right: {}",
                                 data.size(), expected));
  std::vector<float> power(expected);
  BinMajorTiles tiles(n_frames, n_bins, power.data());
  for (size_t f = 0; f < n_frames; ++f) tiles.add(f, data.data() + f * n_bins);
  return power;
}

void power_spectrogram_into(std::span<const float> samples, std::span<const float> window,
                            size_t hop, float* out) {
  const stft::Shape s = stft::shape(samples.size(), window.size(), hop);
  if (s.n_frames == 0) return;
  BinMajorTiles tiles(s.n_frames, s.n_bins, out);
  stft::for_each_spectrum(samples.data(), s.n_frames, hop, window,
                          [&](size_t f, const std::complex<float>* bins) { tiles.add(f, bins); });
}

}  // namespace vonel::dsp::spectrogram
