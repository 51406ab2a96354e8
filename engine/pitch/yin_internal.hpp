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
// The same, stopped one lag past the first dip below the threshold (first_dip_below over lo .. hi,
// lo >= 1, hi < m), which it returns (hi + 1 when there is none, d then formed whole).
size_t cmndf_to_first_dip(size_t m, float* d, size_t lo, size_t hi, float threshold);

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
// Whether d dips below the threshold at tau (tau >= 1): d[tau] below it and below d[tau - 1], and
// not above d[tau + 1].
inline bool dips_below(const float* d, size_t tau, float threshold) {
  return d[tau] < threshold && d[tau] < d[tau - 1] && d[tau] <= d[tau + 1];
}
// The first lag tau in lo .. hi - 1 (lo >= 1, d readable to hi + 1) where d dips below the
// threshold (dips_below); hi + 1 when there is none.
size_t first_dip_below(const float* d, size_t lo, size_t hi, float threshold);
// The first of the smallest d[tau] over lo .. hi.
size_t deepest(const float* d, size_t lo, size_t hi);

// The mean of the frame x (len samples), its samples added in 64 bits in index order from +0
// (frame_sums adds each frame so).
float frame_mean_of(const float* x, size_t len);
// The first of the smallest values over lo .. limit (1 <= lo <= limit < len) of the normalised
// difference of the frame x (len samples) against its copy shifted by τ over the frame's whole
// length, the copy being zero past the frame's end (librosa's YIN compares them so): to the
// overlap's sum dif[τ - 1] it adds the energy of the frame's last τ samples about the frame's
// mean (which keeps an offset out), accumulated in 32-bit floats from the frame's end, and
// normalises the sums as cmndf_from does.
size_t deepest_of_whole(const float* x, size_t len, float mean, const float* dif, size_t lo,
                        size_t limit);

// YIN's pick in one frame x (len samples, mean `mean`) from the overlap's sums in d[1 .. m]
// (m < len; `sums` holds m floats of work space): d becomes their normalised difference
// (yin_cmndf's) up to one lag past its first dip below the threshold (first_dip_below over the
// lags tau_min .. tau_max that d can refine; all of them where there is none), what lies beyond
// being left as it is. Up to that dip, the deepest lag of the whole
// frame's difference (deepest_of_whole) is followed down to the bottom of d's dip there and
// refined in d (refine_dip); an empty lag range gives (lo, 1).
// Why the whole frame: summed over the overlap alone, the difference shrinks with the lag, and in
// white noise, where the dips at the period and at its multiples are alike deep and none falls
// below the threshold (or a multiple's does first), the deepest was mostly a multiple (/a/ /i/ at
// 150-300 Hz, 16 and 44.1 kHz, SNR 5 dB: 32-100 % of frames at f0/2 or f0/3). The tail's energy
// grows with the lag and so makes the first of such dips the deepest (0 % of those frames). It
// is no measure for the threshold, though: it raises a clean dip's bottom by about τ / len (a
// 75 Hz period in the 30 ms frame at 16 kHz: by some 0.3), so that the dip of a period that is
// not a whole number of samples could miss the threshold that its double's meets (vowels near
// 460 Hz at 16 kHz read an octave down), and it tilts every dip (a pure 80 Hz tone read 2.3 %
// high, as librosa reads it): the threshold and the lag and its value stay the overlap's.
YinPick yin_frame_pick(const float* x, size_t len, size_t m, float mean, float* d, float* sums,
                       size_t tau_min, size_t tau_max, float threshold);
// The same from the frame alone (m < its length), as the tracker picks in it.
YinPick yin_frame_pick(std::span<const float> frame, size_t m, size_t tau_min, size_t tau_max,
                       float threshold);

// One step of pYIN's decoder over V bins (states 0 .. V-1 voiced, V .. 2V-1 unvoiced) with log
// transitions lt[distance]: cur[s] = the best score of a path into s from the scores prev (before
// s's observation is added), back[s] its predecessor, the first of equals in source order.
// `wide_units`: with the widest vector units the CPU has, as the tracker runs it (false: as on a
// CPU without AVX-512, where each band is walked).
void pyin_step(size_t n_bins, float stay, float change, const std::vector<float>& lt,
               const float* prev, float* cur, uint16_t* back, bool wide_units = true);

}  // namespace vonel::pitch::detail
