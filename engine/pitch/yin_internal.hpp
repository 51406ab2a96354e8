// What YIN and pYIN share: their frame grid, the normalised difference function of a frame and
// the refinement of a chosen dip.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "pitch/internal.hpp"
#include "pitch/pitch.hpp"

namespace vonel::pitch::detail {

// The grid of frames of max(frame_size_seconds x sr, 2 x lag_max) samples.
FrameGrid yin_grid(size_t n, float sr, const PitchParams& params);

// d[0 .. m] of the frame x (len samples, readable up to len + kFramePad), m < len.
void cmndf_of(const float* x, size_t len, size_t m, float* d);
// The same from the difference function in d[1 .. m], in place.
void cmndf_from(size_t m, float* d);

// The difference functions of a grid's frames (with frames, m < frame_len), formed a group of
// frames at a time: frames that overlap share their terms.
class FrameDifferences {
 public:
  FrameDifferences(std::span<const float> x, const FrameGrid& g, size_t m);
  // dif[τ - 1] of frame k for τ = 1 .. m. Asked in frame order, each group is formed once.
  void of(size_t k, float* dif);

 private:
  FrameGroups groups_;
  FrameGrid g_;
  size_t m_;
  size_t k0_ = 0, formed_ = 0;  // the frames k0_ .. k0_ + formed_ - 1 are in dif_
  std::vector<float> dif_;
};

// The dip at tau, refined by a parabola through its neighbours when lo < tau < hi.
YinPick refine_dip(const float* d, size_t tau, size_t lo, size_t hi);

// One step of pYIN's decoder over V bins (states 0 .. V-1 voiced, V .. 2V-1 unvoiced) with log
// transitions lt[distance]: cur[s] = the best score of a path into s from the scores prev (before
// s's observation is added), back[s] its predecessor, the first of equals in source order.
// `wide_units`: with the widest vector units the CPU has, as the tracker runs it (false: as on a
// CPU without AVX-512, where each band is walked).
void pyin_step(size_t n_bins, float stay, float change, const std::vector<float>& lt,
               const float* prev, float* cur, uint16_t* back, bool wide_units = true);

}  // namespace vonel::pitch::detail
