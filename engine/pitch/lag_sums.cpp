// The lag sums that the autocorrelation trackers and YIN run on, in vector lanes of the widest
// units the CPU has (chosen at run time): one frame's sums over a range of lags, the difference
// function, and the sums of a group of frames side by side with the pick of each one's best lag.
// Every sum is the sequential one, bit for bit, whatever the vector width.
#include <algorithm>
#include <array>
#include <cstring>
#include <limits>

#include "pitch/lag_sums.hpp"

namespace vonel::pitch {

namespace {

constexpr float kLowest = std::numeric_limits<float>::lowest();

// The lag sums advance a block of consecutive lags together, one vector lane per lag, so every
// sum is exactly the sequential one (its own terms, in index order, from +0) whatever the vector
// width. A block is 32 lags in eight 4-lane registers (SSE, NEON) or 64 lags in eight 8-lane ones
// (AVX2, chosen at run time where the CPU has it): eight independent sums in flight keep the adds
// from waiting on each other. The lags left over after the whole blocks go to blocks half as
// large where they fit in one.
using detail::f32x4;
using detail::f32x8;
using detail::i32x4;
using detail::i32x8;

constexpr size_t kMaxBlockLags = 64;
static_assert(detail::kFramePad >= kMaxBlockLags);

// kLaneMask[kMaxBlockLags - n + t + i] keeps lane i of an n-lag block at triangle step t: all
// bits for i < n - t, else none.
constexpr auto kLaneMask = [] {
  std::array<int32_t, 2 * kMaxBlockLags> m{};
  for (size_t i = 0; i < kMaxBlockLags; ++i) m[i] = -1;
  return m;
}();

// The term that a lag sum adds for samples a = x[j] and b = x[j + τ]: their product (the
// autocorrelation) or, with kDiff, their squared difference (the YIN difference function). A macro
// rather than a function so that vector operands never cross a call.
#define VONEL_LAG_TERM(kDiff, a, b) ((kDiff) ? ((a) - (b)) * ((a) - (b)) : (a) * (b))

// Adds the term of x[j] and y[j + i] to lane i of the first kRegs accumulators; with kMasked, the last
// of them only for the lanes that the mask row `keep_row` (kLaneMask from the step's offset) keeps.
template <class V, class VI, size_t kRegs, bool kMasked, bool kDiff>
__attribute__((always_inline)) inline void lag_step(V* acc, const float* x, const float* y,
                                                    size_t j, const int32_t* keep_row) {
  constexpr size_t kLanes = sizeof(V) / sizeof(float);
  const float xj = x[j];  // a scalar operand is broadcast to every lane (one instruction)
#pragma GCC unroll 8
  for (size_t b = 0; b < kRegs; ++b) {
    V v;
    std::memcpy(&v, y + j + kLanes * b, sizeof v);  // unaligned load
    if (kMasked && b == kRegs - 1) {
      VI keep;
      std::memcpy(&keep, keep_row + kLanes * b, sizeof keep);
      acc[b] += (V)((VI)(VONEL_LAG_TERM(kDiff, xj, v)) & keep);
    } else {
      acc[b] += VONEL_LAG_TERM(kDiff, xj, v);
    }
  }
}

// Triangle steps t in [c * lanes, (c + 1) * lanes) (t >= 1) of a block of kRegs registers, for
// c = kRegs - kActive: there, registers kActive .. kRegs - 1 have no lane left, the ones below
// kActive - 1 all of theirs, and only register kActive - 1 needs its mask.
template <class V, class VI, size_t kRegs, size_t kActive, bool kEnergy, bool kDiff>
__attribute__((always_inline)) inline void triangle(V* acc, const float* x, const float* y,
                                                    size_t shared, const int32_t* keep, float& e) {
  constexpr size_t kLanes = sizeof(V) / sizeof(float);
  constexpr size_t c = kRegs - kActive;
  for (size_t t = c == 0 ? 1 : c * kLanes; t < (c + 1) * kLanes; ++t) {
    const size_t j = shared + t - 1;
    lag_step<V, VI, kActive, true, kDiff>(acc, x, y, j, keep + t);
    if constexpr (kEnergy) e += x[j] * x[j];
  }
  if constexpr (kActive > 1)
    triangle<V, VI, kRegs, kActive - 1, kEnergy, kDiff>(acc, x, y, shared, keep, e);
}

// r[i] = sum over j in 0 .. len - 1 - (lag0 + i) of the term of x[j] and x[j + lag0 + i] for the block's
// kRegs * lanes lags. x must be readable up to len + kFramePad. All lags first share the samples
// they all cover; then, over the last n - 1 samples, lag lag0 + i drops out after its own last
// term: the products of lanes that are done are masked to +0 before they are added. Adding +0
// leaves every sum as it was, since a sum that starts at +0 is never -0, and masking the product
// (not the sample) keeps an infinite sample from turning the sum of a lag it is not part of into
// NaN. With kEnergy it also forms *energy, the lag-0 sum (x[j] * x[j] for j < len, in index order
// from +0): a scalar chain that runs alongside the vector work rather than after it.
template <class V, class VI, size_t kRegs, bool kDiff, bool kEnergy = false>
__attribute__((always_inline)) inline void lag_block(const float* x, size_t len, size_t lag0,
                                                     float* r, float* energy = nullptr) {
  constexpr size_t kLanes = sizeof(V) / sizeof(float);
  constexpr size_t kLags = kRegs * kLanes;
  const size_t shared = len - (lag0 + kLags - 1);  // samples that every lag covers
  V acc[kRegs] = {};  // +0 in every lane
  const float* y = x + lag0;
  float e = 0.0f;
  for (size_t j = 0; j < shared; ++j) {
    lag_step<V, VI, kRegs, false, kDiff>(acc, x, y, j, nullptr);
    if constexpr (kEnergy) e += x[j] * x[j];
  }
  const int32_t* keep = kLaneMask.data() + (kMaxBlockLags - kLags);
  triangle<V, VI, kRegs, kRegs, kEnergy, kDiff>(acc, x, y, shared, keep, e);
  if constexpr (kEnergy) {
    for (size_t j = len - lag0; j < len; ++j) e += x[j] * x[j];
    *energy = e;
  }
#pragma GCC unroll 8
  for (size_t b = 0; b < kRegs; ++b) std::memcpy(r + kLanes * b, &acc[b], sizeof acc[b]);
}

// r[τ - lag_min] for τ = lag .. top (lag_min <= lag, top < len; x readable up to len + kFramePad):
// whole blocks; then the rest in one block that ends at `top` and overlaps the ones before, or in
// smaller blocks when it fits in half a block or there are not enough lags for an overlapping
// one; single lags only when there are fewer than the smallest block in all. A non-null energy
// (only with lag == lag_min) receives the lag-0 sum, formed with the first block.
template <class V, class VI, size_t kRegs, bool kDiff>
__attribute__((always_inline)) inline void lag_range(const float* x, size_t len, size_t lag_min,
                                                     size_t lag, size_t top, float* r,
                                                     float* energy) {
  constexpr size_t kLags = kRegs * (sizeof(V) / sizeof(float));
  if (energy && lag + kLags - 1 <= top) {
    lag_block<V, VI, kRegs, kDiff, true>(x, len, lag, r, energy);
    lag += kLags;
    energy = nullptr;
  }
  for (; lag + kLags - 1 <= top; lag += kLags)
    lag_block<V, VI, kRegs, kDiff>(x, len, lag, r + (lag - lag_min));
  if (lag > top && !energy) return;
  if constexpr (kRegs > 4) {
    if (top + 1 - lag <= kLags / 2 || top + 1 - lag_min < kLags) {
      lag_range<V, VI, kRegs / 2, kDiff>(x, len, lag_min, lag, top, r, energy);
      return;
    }
  }
  if (energy) {
    float e = 0.0f;
    for (size_t j = 0; j < len; ++j) e += x[j] * x[j];
    *energy = e;
  }
  if (top + 1 - lag_min >= kLags) {
    float last[kLags];
    const size_t lag0 = top + 1 - kLags;
    lag_block<V, VI, kRegs, kDiff>(x, len, lag0, last);
    std::memcpy(r + (lag - lag_min), last + (lag - lag0), (top + 1 - lag) * sizeof(float));
    return;
  }
  for (; lag <= top; ++lag) {
    float s = 0.0f;
    for (size_t j = 0; j + lag < len; ++j) s += VONEL_LAG_TERM(kDiff, x[j], x[j + lag]);
    r[lag - lag_min] = s;
  }
}

template <class V, class VI>
__attribute__((always_inline)) inline float lagged_sums_with(const float* x, size_t len,
                                                             size_t lag_min, size_t top, float* r) {
  float energy = 0.0f;
  lag_range<V, VI, 8, false>(x, len, lag_min, lag_min, top, r, &energy);
  return energy;
}

template <class V, class VI>
__attribute__((always_inline)) inline void lagged_differences_with(const float* x, size_t len,
                                                                   size_t top, float* dif) {
  lag_range<V, VI, 8, true>(x, len, 1, 1, top, dif, nullptr);
}

}  // namespace

float detail::lagged_sums_portable(const float* x, size_t len, size_t lag_min, size_t top,
                                   float* r) {
  return lagged_sums_with<f32x4, i32x4>(x, len, lag_min, top, r);
}

void detail::lagged_differences_portable(const float* x, size_t len, size_t top, float* dif) {
  lagged_differences_with<f32x4, i32x4>(x, len, top, dif);
}

namespace {

VONEL_AVX2 float lagged_sums_avx2(const float* x, size_t len, size_t lag_min, size_t top,
                                  float* r) {
  return lagged_sums_with<f32x8, i32x8>(x, len, lag_min, top, r);
}
VONEL_AVX2 void lagged_differences_avx2(const float* x, size_t len, size_t top, float* dif) {
  lagged_differences_with<f32x8, i32x8>(x, len, top, dif);
}

using LaggedSums = float (*)(const float*, size_t, size_t, size_t, float*);
using LaggedDifferences = void (*)(const float*, size_t, size_t, float*);

const LaggedSums best_lagged_sums =
    dsp::simd::choose<LaggedSums>(&detail::lagged_sums_portable, &lagged_sums_avx2);
const LaggedDifferences best_lagged_differences =
    dsp::simd::choose<LaggedDifferences>(&detail::lagged_differences_portable,
                                         &lagged_differences_avx2);

}  // namespace

float detail::lagged_sums(const float* x, size_t len, size_t lag_min, size_t top, float* r) {
  return best_lagged_sums(x, len, lag_min, top, r);
}

void detail::lagged_differences(const float* x, size_t len, size_t top, float* dif) {
  best_lagged_differences(x, len, top, dif);
}

namespace {

// Lag sums of several frames at once, one vector lane per frame: with the frames laid side by
// side, every lane runs through its own frame's terms in index order, so each sum is exactly the
// sequential one, and all lanes of a lag have the same number of terms (nothing to mask). A block
// of kRegs consecutive lags is advanced together, one register per lag, so that enough
// independent sums are in flight; every load is aligned to a row.
//
// Frames that overlap share their products: a lane holds a run of frames that start hop rows
// apart, and the product of rows j and j + τ is formed once and added to the sum of every one of
// them that covers both rows. Each sum still takes its own terms in index order, so sharing
// changes no bit; it saves up to all but one multiplication per term. The sums of kSlots frames
// are in registers at once: when the first of them is done, they are stored and the others move
// down a slot, making room for the next frame of the run.
template <class V>
__attribute__((always_inline)) inline V row(const float* x, size_t j) {
  V v;
  std::memcpy(&v, x + j * (sizeof(V) / sizeof(float)), sizeof v);
  return v;
}

// Rows j + lag0 .. of a block, through a pointer whose link to the row before the compiler cannot
// see: left to itself it keeps the rows a row has loaded for the next one, rotating them through
// registers (one move per register per row, and a spill where the sums leave too few), while a
// row read anew is a memory operand of its multiplication, free on the load ports.
template <class V>
__attribute__((always_inline)) inline const float* rows_from(const float* x, size_t j) {
  const float* p = x + j * (sizeof(V) / sizeof(float));
  asm("" : "+r"(p));
  return p;
}

// Rows j0 .. j1 - 1, in which the frames in slots kLo .. kHi take every lag of the block and no
// other frame takes any. The terms are products, or with kDiff squared differences.
template <class V, size_t kSlots, size_t kRegs, bool kDiff, size_t kLo, size_t kHi>
__attribute__((always_inline)) inline void full_rows(V (&acc)[kSlots][kRegs], const float* x,
                                                     size_t j0, size_t j1, size_t lag0) {
  for (size_t j = j0; j < j1; ++j) {
    const V a = row<V>(x, j);
    const float* y = rows_from<V>(x, j + lag0);
#pragma GCC unroll 16
    for (size_t b = 0; b < kRegs; ++b) {
      const V p = VONEL_LAG_TERM(kDiff, a, row<V>(y, b));
#pragma GCC unroll 4
      for (size_t d = kLo; d <= kHi; ++d) acc[d][b] += p;
    }
  }
}

// full_rows for the slots lo .. hi, each range its own loop.
template <class V, size_t kSlots, size_t kRegs, bool kDiff, size_t kLo = 0, size_t kHi = 0>
__attribute__((always_inline)) inline void full_rows_of(size_t lo, size_t hi,
                                                        V (&acc)[kSlots][kRegs], const float* x,
                                                        size_t j0, size_t j1, size_t lag0) {
  if (lo == kLo && hi == kHi) {
    full_rows<V, kSlots, kRegs, kDiff, kLo, kHi>(acc, x, j0, j1, lag0);
  } else if constexpr (kHi + 1 < kSlots) {
    full_rows_of<V, kSlots, kRegs, kDiff, kLo, kHi + 1>(lo, hi, acc, x, j0, j1, lag0);
  } else if constexpr (kLo + 1 < kSlots) {
    full_rows_of<V, kSlots, kRegs, kDiff, kLo + 1, kLo + 1>(lo, hi, acc, x, j0, j1, lag0);
  }
}

// Row j where some frame takes only the shorter lags of the block (its last rows): each product
// goes to the frames that cover both of its rows. Slot d holds the frame of rows base + d * hop
// + 0 .., for d < live. Products of rows past a frame are formed and dropped, never added, so
// what lies there (x is readable kGroupPadRows rows on) does not matter.
template <class V, size_t kSlots, size_t kRegs, bool kDiff>
__attribute__((always_inline)) inline void mixed_row(V (&acc)[kSlots][kRegs], const float* x,
                                                     size_t j, size_t lag0, size_t hop,
                                                     size_t len, size_t base, size_t live) {
  // How many of the block's lags frame d takes at row j (a prefix of them).
  size_t takes[kSlots];
  for (size_t d = 0; d < kSlots; ++d) {
    const size_t s = base + d * hop, end = s + len - lag0;
    takes[d] = d >= live || j < s || j >= end ? 0 : std::min(kRegs, end - j);
  }
  const V a = row<V>(x, j);
#pragma GCC unroll 16
  for (size_t b = 0; b < kRegs; ++b) {
    const V p = VONEL_LAG_TERM(kDiff, a, row<V>(x, j + lag0 + b));
#pragma GCC unroll 4
    for (size_t d = 0; d < kSlots; ++d)
      if (b < takes[d]) acc[d][b] += p;
  }
}

// Sums of lags lag0 .. lag0 + kRegs - 1 (lag0 + kRegs - 1 < len) of the `frames` frames per
// lane; those of frame d at r + d * fam_stride, one row of lanes per lag. The rows split into
// stretches in which the frames taking every lag stay the same, with single rows between them
// where a frame is in its last kRegs - 1 rows. A frame's slot is taken over by the next but
// kSlots one only after its last row, so frames > kSlots asks for len <= kSlots * hop.
template <class V, size_t kSlots, size_t kRegs, bool kDiff>
__attribute__((always_inline)) inline void family_block(const float* x, size_t len, size_t hop,
                                                        size_t frames, size_t lag0, float* r,
                                                        size_t fam_stride) {
  constexpr size_t kLanes = sizeof(V) / sizeof(float);
  V acc[kSlots][kRegs] = {};  // +0 in every lane
  const size_t span = len - lag0;          // frame d's rows for lag0: d * hop + 0 .. span - 1
  const size_t full = span - (kRegs - 1);  // its rows for every lag of the block
  const size_t end = (frames - 1) * hop + span;
  size_t first = 0;  // the frame in slot 0
  size_t j = 0;
  const auto store = [&](size_t d) {
#pragma GCC unroll 16
    for (size_t b = 0; b < kRegs; ++b)
      std::memcpy(r + (first + d) * fam_stride + b * kLanes, &acc[d][b], sizeof acc[d][b]);
  };
  while (j < end) {
    const size_t base = first * hop, live = std::min(kSlots, frames - first);
    if (live < frames - first && j >= base + span) {  // slot 0 done, and a frame waits
      store(0);
#pragma GCC unroll 4
      for (size_t d = 0; d + 1 < kSlots; ++d)
#pragma GCC unroll 16
        for (size_t b = 0; b < kRegs; ++b) acc[d][b] = acc[d + 1][b];
#pragma GCC unroll 16
      for (size_t b = 0; b < kRegs; ++b) acc[kSlots - 1][b] = V{};
      ++first;
      continue;
    }
    size_t lo = kSlots, hi = 0, next = live < frames - first ? base + kSlots * hop : end;
    bool closing = false;
    for (size_t d = 0; d < live; ++d) {
      const size_t s = base + d * hop;
      if (j < s) {
        next = std::min(next, s);
      } else if (j < s + full) {
        lo = std::min(lo, d);
        hi = d;
        next = std::min(next, s + full);
      } else if (j < s + span) {
        closing = true;
      }
    }
    if (closing) {
      mixed_row<V, kSlots, kRegs, kDiff>(acc, x, j, lag0, hop, len, base, live);
      ++j;
      continue;
    }
    if (lo <= hi) full_rows_of<V, kSlots, kRegs, kDiff>(lo, hi, acc, x, j, next, lag0);
    j = next;
  }
#pragma GCC unroll 4
  for (size_t d = 0; d < kSlots; ++d)
    if (d < frames - first) store(d);
}

// Whole blocks of kRegs lags, then the rest in blocks half as large, down to single lags.
template <class V, size_t kSlots, size_t kRegs, bool kDiff>
__attribute__((always_inline)) inline void family_range(const float* x, size_t len, size_t hop,
                                                        size_t frames, size_t lag, size_t top,
                                                        float* r, size_t fam_stride) {
  constexpr size_t kLanes = sizeof(V) / sizeof(float);
  for (; lag + kRegs - 1 <= top; lag += kRegs, r += kRegs * kLanes)
    family_block<V, kSlots, kRegs, kDiff>(x, len, hop, frames, lag, r, fam_stride);
  if constexpr (kRegs > 1)
    family_range<V, kSlots, kRegs / 2, kDiff>(x, len, hop, frames, lag, top, r, fam_stride);
}

// The lag-0 sums of frames d0 .. d0 + kFrames - 1, one chain per frame.
template <class V, size_t kFrames>
__attribute__((always_inline)) inline void energies(const float* x, size_t len, size_t hop,
                                                    size_t d0, float* energy) {
  constexpr size_t kLanes = sizeof(V) / sizeof(float);
  V e[kFrames] = {};
  for (size_t j = 0; j < len; ++j)
#pragma GCC unroll 4
    for (size_t d = 0; d < kFrames; ++d) {
      const V a = row<V>(x, (d0 + d) * hop + j);
      e[d] += a * a;
    }
  std::memcpy(energy + d0 * kLanes, e, sizeof e);
}

// With kDiff the sums of squared differences, and no lag-0 sums (energy is not written).
template <class V, size_t kSlots, size_t kRegs, bool kDiff>
__attribute__((always_inline)) inline void family_sums(const float* x, size_t len, size_t hop,
                                                       size_t frames, size_t lag_min, size_t top,
                                                       float* r, float* energy) {
  if constexpr (!kDiff) {
    // The lag-0 sums, four chains at a time: one lag among a couple of hundred.
    size_t d = 0;
    for (; d + 4 <= frames; d += 4) energies<V, 4>(x, len, hop, d, energy);
    for (; d < frames; ++d) energies<V, 1>(x, len, hop, d, energy);
  }
  constexpr size_t kLanes = sizeof(V) / sizeof(float);
  family_range<V, kSlots, kRegs, kDiff>(x, len, hop, frames, lag_min, top, r,
                                        (top - lag_min + 1) * kLanes);
}

// kRegs registers per frame for one frame in registers at a time, kShared for two or three:
// room for the sums of a block and the operands in the vector registers there are. As many slots
// as frames of the run can be open at once (all of them where the run is that short).
template <class V, size_t kRegs, size_t kShared, bool kDiff>
__attribute__((always_inline)) inline void group_sums_with(const float* x, size_t len, size_t hop,
                                                           size_t frames, size_t lag_min,
                                                           size_t top, float* r, float* energy) {
  const size_t open = hop == 0 ? frames : std::min(frames, (len + hop - 1) / hop);
  if (open >= 3)
    family_sums<V, 3, kShared, kDiff>(x, len, hop, frames, lag_min, top, r, energy);
  else if (open == 2)
    family_sums<V, 2, kShared, kDiff>(x, len, hop, frames, lag_min, top, r, energy);
  else
    family_sums<V, 1, kRegs, kDiff>(x, len, hop, frames, lag_min, top, r, energy);
}

// Per lane, the first of the n_lags rows of r with the largest value (strictly larger replaces,
// so NaN never does): its value and its row.
template <class V, class VI>
__attribute__((always_inline)) inline void group_pick_with(const float* r, size_t n_lags,
                                                           float* best, int32_t* best_row) {
  V b = V{} + kLowest;  // the scalar is broadcast
  VI at = {};
  for (size_t lag = 0; lag < n_lags; ++lag) {
    const V s = row<V>(r, lag);
    const VI larger = s > b;
    b = larger ? s : b;
    at = larger ? static_cast<int32_t>(lag) : at;
  }
  std::memcpy(best, &b, sizeof b);
  std::memcpy(best_row, &at, sizeof at);
}

// Each frame's own mean taken out of its lag sums, and the pick of its best centred lag
// (group_centred_best_lags), for frames d0 .. d0 + kFrames - 1: their sums are independent
// chains of additions, so several run side by side; each frame's steps are its own. Whether all
// of a frame's samples equal its first is looked at only where it can be so: the centred lag-0
// sum of a frame of one value is rounding residue, far below half of its plain one, while a frame
// whose own variation makes up half of its energy or more is no constant (a non-finite sum is
// always looked at, and so is every frame of more than 2^20 samples, where the rounding of a
// 32-bit sum of that many terms may no longer be small). The pick then walks the lags once, forming the sums of the frame's first and
// last τ samples as it goes, and corrects each lag sum as it compares it.
template <class V, size_t kFrames>
__attribute__((always_inline)) inline void centred_pick(const float* x, size_t len, size_t hop,
                                                        size_t d0, size_t lag_min, size_t top,
                                                        const float* r, float* energy,
                                                        float* best, int32_t* best_row) {
  constexpr size_t kLanes = sizeof(V) / sizeof(float);
  using VI = decltype(V{} < V{});
  const size_t n_lags = top - lag_min + 1;
  const float n = static_cast<float>(len);
  const float* f[kFrames];
  V total[kFrames] = {};
  for (size_t d = 0; d < kFrames; ++d) f[d] = x + (d0 + d) * hop * kLanes;
  for (size_t j = 0; j < len; ++j)
#pragma GCC unroll 4
    for (size_t d = 0; d < kFrames; ++d) total[d] += row<V>(f[d], j);
  V m[kFrames];
  VI constant[kFrames];
  bool look = len > (size_t{1} << 20);
  for (size_t d = 0; d < kFrames; ++d) {
    m[d] = total[d] / n;
    V e;
    std::memcpy(&e, energy + (d0 + d) * kLanes, sizeof e);
    const V plain = e;
    e = (e - m[d] * (total[d] + total[d])) + (n * m[d]) * m[d];
    const VI maybe = !(e >= 0.5f * plain);
    for (size_t i = 0; i < kLanes; ++i) look |= maybe[i] != 0;
    constant[d] = VI{};
    std::memcpy(energy + (d0 + d) * kLanes, &e, sizeof e);
  }
  if (look) {
    for (size_t d = 0; d < kFrames; ++d) {
      const V first = row<V>(f[d], 0);
      VI same = first == first;  // all bits, except where the first sample is NaN
      for (size_t j = 1; j < len; ++j) same &= row<V>(f[d], j) == first;
      constant[d] = same;
      V e;
      std::memcpy(&e, energy + (d0 + d) * kLanes, sizeof e);
      e = same ? V{} : e;
      std::memcpy(energy + (d0 + d) * kLanes, &e, sizeof e);
    }
  }
  for (size_t d = 0; d < kFrames; ++d) {
    const float* rd = r + (d0 + d) * n_lags * kLanes;
    V h = {}, t = {};
    for (size_t tau = 1; tau < lag_min; ++tau) {
      h += row<V>(f[d], tau - 1);
      t += row<V>(f[d], len - tau);
    }
    V b = V{} + kLowest;  // the scalar is broadcast
    VI at = {};
    for (size_t tau = lag_min; tau <= top; ++tau) {
      h += row<V>(f[d], tau - 1);
      t += row<V>(f[d], len - tau);
      const V covered = (total[d] - t) + (total[d] - h);
      V v = (row<V>(rd, tau - lag_min) - m[d] * covered) + (static_cast<float>(len - tau) * m[d]) * m[d];
      v = constant[d] ? V{} : v;
      const VI larger = v > b;
      b = larger ? v : b;
      at = larger ? static_cast<int32_t>(tau - lag_min) : at;
    }
    std::memcpy(best + (d0 + d) * kLanes, &b, sizeof b);
    std::memcpy(best_row + (d0 + d) * kLanes, &at, sizeof at);
  }
}

template <class V>
__attribute__((always_inline)) inline void group_centred_pick_with(const float* x, size_t len,
                                                                   size_t hop, size_t frames,
                                                                   size_t lag_min, size_t top,
                                                                   const float* r, float* energy,
                                                                   float* best, int32_t* best_row) {
  size_t d = 0;
  for (; d + 4 <= frames; d += 4) centred_pick<V, 4>(x, len, hop, d, lag_min, top, r, energy, best, best_row);
  for (; d < frames; ++d) centred_pick<V, 1>(x, len, hop, d, lag_min, top, r, energy, best, best_row);
}

}  // namespace

void detail::group_lagged_sums_portable(const float* x, size_t len, size_t hop, size_t frames,
                                        size_t lag_min, size_t top, float* r, float* energy) {
  static_assert(sizeof(f32x4) / sizeof(float) == kPortableLanes);
  group_sums_with<f32x4, 8, 4, false>(x, len, hop, frames, lag_min, top, r, energy);
}

void detail::group_lagged_differences_portable(const float* x, size_t len, size_t hop,
                                               size_t frames, size_t top, float* dif) {
  group_sums_with<f32x4, 8, 4, true>(x, len, hop, frames, 1, top, dif, nullptr);
}

void detail::group_best_lags_portable(const float* r, size_t n_lags, float* best,
                                      int32_t* best_row) {
  group_pick_with<f32x4, i32x4>(r, n_lags, best, best_row);
}

void detail::group_centred_best_lags_portable(const float* x, size_t len, size_t hop,
                                              size_t frames, size_t lag_min, size_t top,
                                              const float* r, float* energy, float* best,
                                              int32_t* best_row) {
  group_centred_pick_with<f32x4>(x, len, hop, frames, lag_min, top, r, energy, best, best_row);
}

namespace {

VONEL_AVX2 void group_lagged_sums_avx2(const float* x, size_t len, size_t hop, size_t frames,
                                       size_t lag_min, size_t top, float* r, float* energy) {
  group_sums_with<f32x8, 8, 4, false>(x, len, hop, frames, lag_min, top, r, energy);
}
VONEL_AVX2 void group_lagged_differences_avx2(const float* x, size_t len, size_t hop,
                                              size_t frames, size_t top, float* dif) {
  group_sums_with<f32x8, 8, 4, true>(x, len, hop, frames, 1, top, dif, nullptr);
}
// 32 registers: room for more sums in flight.
VONEL_AVX512 void group_lagged_sums_avx512(const float* x, size_t len, size_t hop, size_t frames,
                                           size_t lag_min, size_t top, float* r, float* energy) {
  group_sums_with<detail::f32x16, 16, 8, false>(x, len, hop, frames, lag_min, top, r, energy);
}
VONEL_AVX512 void group_lagged_differences_avx512(const float* x, size_t len, size_t hop,
                                                  size_t frames, size_t top, float* dif) {
  group_sums_with<detail::f32x16, 16, 8, true>(x, len, hop, frames, 1, top, dif, nullptr);
}
VONEL_AVX2 void group_centred_best_lags_avx2(
    const float* x, size_t len, size_t hop, size_t frames, size_t lag_min, size_t top,
    const float* r, float* energy, float* best, int32_t* best_row) {
  group_centred_pick_with<f32x8>(x, len, hop, frames, lag_min, top, r, energy, best, best_row);
}
VONEL_AVX512 void group_centred_best_lags_avx512(
    const float* x, size_t len, size_t hop, size_t frames, size_t lag_min, size_t top,
    const float* r, float* energy, float* best, int32_t* best_row) {
  group_centred_pick_with<detail::f32x16>(x, len, hop, frames, lag_min, top, r, energy, best,
                                          best_row);
}
VONEL_AVX2 void group_best_lags_avx2(const float* r, size_t n_lags, float* best,
                                     int32_t* best_row) {
  group_pick_with<f32x8, i32x8>(r, n_lags, best, best_row);
}
VONEL_AVX512 void group_best_lags_avx512(const float* r, size_t n_lags, float* best,
                                         int32_t* best_row) {
  group_pick_with<detail::f32x16, detail::i32x16>(r, n_lags, best, best_row);
}

}  // namespace

std::vector<detail::GroupKernel> detail::group_kernels() {
  return dsp::simd::runnable<GroupKernel>(
      {&group_lagged_sums_portable, &group_best_lags_portable, &group_lagged_differences_portable,
       &group_centred_best_lags_portable, kPortableLanes},
      {&group_lagged_sums_avx2, &group_best_lags_avx2, &group_lagged_differences_avx2,
       &group_centred_best_lags_avx2, 8},
      {&group_lagged_sums_avx512, &group_best_lags_avx512, &group_lagged_differences_avx512,
       &group_centred_best_lags_avx512, 16});
}

namespace {
const detail::GroupKernel best_group_kernel = detail::group_kernels().front();
}  // namespace

size_t detail::group_lanes() { return best_group_kernel.lanes; }

void detail::group_lagged_sums(const float* x, size_t len, size_t hop, size_t frames,
                               size_t lag_min, size_t top, float* r, float* energy) {
  best_group_kernel.sums(x, len, hop, frames, lag_min, top, r, energy);
}

void detail::group_lagged_differences(const float* x, size_t len, size_t hop, size_t frames,
                                      size_t top, float* dif) {
  best_group_kernel.differences(x, len, hop, frames, top, dif);
}

void detail::group_centred_best_lags(const float* x, size_t len, size_t hop, size_t frames,
                                     size_t lag_min, size_t top, const float* r, float* energy,
                                     float* best, int32_t* best_row) {
  best_group_kernel.centred_pick(x, len, hop, frames, lag_min, top, r, energy, best, best_row);
}

}  // namespace vonel::pitch
