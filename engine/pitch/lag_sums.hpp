// The lag-sum kernels (lag_sums.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "dsp/simd.hpp"

namespace vonel::pitch::detail {

// The trackers' hot loops use the engine's vectors (dsp/simd.hpp).
using dsp::simd::f32x16;
using dsp::simd::f32x4;
using dsp::simd::f32x8;
using dsp::simd::f64x2;
using dsp::simd::f64x4;
using dsp::simd::i32x16;
using dsp::simd::i32x4;
using dsp::simd::i32x8;

// Unnormalised lag sums of one frame: r[τ - lag_min] = the sum over j in 0 .. len - 1 - τ of
// x[j] * x[j + τ], for τ = lag_min .. top (top < len), each added in 32-bit floats in index order
// from +0. x must be readable up to len + kFramePad (what lies there does not matter). Returns the
// lag-0 sum (the frame's energy), added the same way.
constexpr size_t kFramePad = 64;
float lagged_sums(const float* x, size_t len, size_t lag_min, size_t top, float* r);
// The same with 4-lane vectors only (what lagged_sums uses where the CPU has no wider ones).
float lagged_sums_portable(const float* x, size_t len, size_t lag_min, size_t top, float* r);

// The lag sums of a group of frames of len samples laid side by side, `lanes` of them per row:
// row j holds sample j of each lane, and lane i carries a run of `frames` frames, frame d
// starting at row d * hop; more than kMaxFamilies of them only where no more than kMaxFamilies
// overlap (len <= kMaxFamilies * hop). x has len + (frames - 1) * hop rows and is readable for
// kGroupPadRows rows more (what lies there does not matter). r[(d * n_lags + τ - lag_min) *
// lanes + i] = the sum over j in 0 .. len - 1 - τ of frame d's x[j] * x[j + τ] in lane i, for
// τ = lag_min .. top (top < len, n_lags = top - lag_min + 1), and energy[d * lanes + i] its
// lag-0 sum, each added in 32-bit floats in index order from +0. `lanes` is the vector width the
// CPU runs (group_lanes()).
constexpr size_t kMaxFamilies = 3;
constexpr size_t kGroupPadRows = 16;
size_t group_lanes();
void group_lagged_sums(const float* x, size_t len, size_t hop, size_t frames, size_t lag_min,
                       size_t top, float* r, float* energy);
// The same with 4-lane groups (what the CPU without wider vectors runs).
constexpr size_t kPortableLanes = 4;
void group_lagged_sums_portable(const float* x, size_t len, size_t hop, size_t frames,
                                size_t lag_min, size_t top, float* r, float* energy);
// Per lane i < group_lanes() of such sums r (n_lags rows of lanes values): best[i] = the largest
// value and best_row[i] its first row; a value replaces the running best (lowest finite float,
// row 0) only when strictly larger, so a NaN never does. (The trackers pick through
// group_centred_best_lags; this plain pick is each kernel's own, held to the sums by the tests.)
void group_best_lags_portable(const float* r, size_t n_lags, float* best, int32_t* best_row);
// YIN's difference function of such a group of frames: dif[(d * top + τ - 1) * lanes + i] = the
// sum over j in 0 .. len - 1 - τ of (x[j] - x[j + τ])² of frame d in lane i, for τ = 1 .. top
// (top < len), each added in 32-bit floats in index order from +0.
void group_lagged_differences(const float* x, size_t len, size_t hop, size_t frames, size_t top,
                              float* dif);
void group_lagged_differences_portable(const float* x, size_t len, size_t hop, size_t frames,
                                       size_t top, float* dif);
// Each frame's own mean taken out of such lag sums (r and energy as group_lagged_sums wrote them
// over the same rows x, `frames` frames per lane), and the pick of each frame's best lag from them
// (as group_best_lags_portable, per frame d: best[d * lanes + i], best_row[d * lanes + i]); energy becomes
// the centred lag-0 sum. With m the frame's mean, the sum over j of (x[j] - m)(x[j + τ] - m) is
// the sum of x[j] x[j + τ] less m times the sums of the frame's first and last len - τ samples,
// plus (len - τ) m². In 32-bit floats per lane, each step in a fixed order: head and tail, the
// sums of the frame's first and last τ samples (added from its ends, from +0), and total, its sum
// (in index order from +0); m = total / len; the lag-0 sum e becomes (e - m (total + total)) +
// (len m) m, the sum s at τ (s - m ((total - tail) + (total - head))) + ((len - τ) m) m. A frame
// whose samples all equal its first is +0 throughout, as digital silence. The result is accurate
// where m is small beside the frame's own variation (rows laid less a level near the signal's mean).
void group_centred_best_lags(const float* x, size_t len, size_t hop, size_t frames,
                             size_t lag_min, size_t top, const float* r, float* energy,
                             float* best, int32_t* best_row);
void group_centred_best_lags_portable(const float* x, size_t len, size_t hop, size_t frames,
                                      size_t lag_min, size_t top, const float* r, float* energy,
                                      float* best, int32_t* best_row);
// A group kernel: its sums, its pick, its differences, its centred pick and its lane count.
// group_kernels() lists every one this CPU can run, widest first and the portable one last; the
// first is what the tracker uses.
struct GroupKernel {
  void (*sums)(const float* x, size_t len, size_t hop, size_t frames, size_t lag_min,
               size_t top, float* r, float* energy);
  void (*pick)(const float* r, size_t n_lags, float* best, int32_t* best_row);
  void (*differences)(const float* x, size_t len, size_t hop, size_t frames, size_t top,
                      float* dif);
  void (*centred_pick)(const float* x, size_t len, size_t hop, size_t frames, size_t lag_min,
                       size_t top, const float* r, float* energy, float* best, int32_t* best_row);
  size_t lanes;
};
std::vector<GroupKernel> group_kernels();

// dif[τ - 1] = the sum over j in 0 .. len - 1 - τ of (x[j] - x[j + τ])² for τ = 1 .. top
// (top < len), each added in 32-bit floats in index order from +0: YIN's difference function.
// x must be readable up to len + kFramePad.
void lagged_differences(const float* x, size_t len, size_t top, float* dif);
void lagged_differences_portable(const float* x, size_t len, size_t top, float* dif);

}  // namespace vonel::pitch::detail
