// Probabilistic YIN. Each frame's difference function is picked under a whole prior of thresholds
// (a Beta(2, 18) density), which turns the picks into a probability per pitch bin plus an unvoiced
// share; a hidden Markov model over voiced and unvoiced pitch states then decodes the most
// probable sequence over all frames.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

#include "dsp/simd.hpp"
#include "error/refusal.hpp"
#include "pitch/internal.hpp"
#include "pitch/lag_sums.hpp"
#include "pitch/yin_internal.hpp"

namespace vonel::pitch {
namespace {

namespace simd = dsp::simd;
using simd::f32x16;
using simd::f32x4;
using simd::i32x16;
using simd::i32x4;
using simd::kLanes;
using simd::u16x4;
using simd::u32x16;
using simd::u32x4;

constexpr float kLogFloor = -69.07755f;  // ln(1e-30): stands for the log of a zero probability
constexpr float kNegInf = -std::numeric_limits<float>::infinity();
constexpr float kPosInf = std::numeric_limits<float>::infinity();
constexpr float kEps = 0x1p-23f;

// The decoder costs (2V)² per frame and keeps 2V back-pointers per frame; 2048 bins cover more than
// eight octaves at 20 bins per semitone and keep the back-pointers in 16 bits.
constexpr size_t kMaxBins = 2048;

float log_or_floor(float v) { return v > 0.0f ? std::log(v) : kLogFloor; }

// x[i] += c for i < n, four at a time.
void add_to(float* x, size_t n, float c) {
  const f32x4 c4 = simd::splat(c);
  size_t i = 0;
  for (; i + kLanes <= n; i += kLanes) simd::store(x + i, simd::load(x + i) + c4);
  for (; i < n; ++i) x[i] += c;
}

// x[i] -= the largest x[i] (i < n) once that has fallen below kRebase (and is finite). A path's
// score only falls along the track, and left to accumulate it reaches magnitudes (about -2e6
// after an hour) whose rounding ties neighbouring states and widens the decoder's bands, so that
// the work per frame grew with the length of the recording (60 minutes of speech cost 6.7-8.4
// times 10; now 5.8-6.3).
// A constant taken from every state of a frame leaves each comparison of the next step as it
// was. Taken out at every frame, the scores' magnitudes (and the bands) were smaller still, but
// 10 minutes ran some 5 % slower than with none taken out; a best kept within 1024 of zero keeps
// the rounding near 2^-13 and costs as the first minutes did. A frame's best falls by a few tens
// at most (staying in its bin and the frame's likeliest observation, one of which has at least a
// share of the frame's probability), so looking every 16 frames is enough (and keeps the look's
// cost out of sight).
constexpr float kRebase = -1024.0f;
constexpr size_t kRebaseEvery = 16;
void subtract_best(float* x, size_t n) {
  f32x4 top4 = simd::splat(kNegInf);
  size_t i = 0;
  for (; i + kLanes <= n; i += kLanes) top4 = simd::max_or(simd::load(x + i), top4);
  float top = kNegInf;
  for (size_t l = 0; l < kLanes; ++l) top = std::max(top, top4[l]);
  for (; i < n; ++i) top = std::max(top, x[i]);
  if (std::isfinite(top) && top < kRebase) add_to(x, n, -top);
}

// A bin or target index as a double: through a signed integer, which converts in one instruction
// (every index here is below 2^31).
inline double index_value(size_t i) { return static_cast<double>(static_cast<int64_t>(i)); }

struct Prior {
  std::vector<float> threshold;
  std::vector<float> weight;
};

Prior threshold_prior(size_t n_thresholds) {
  const size_t n = std::max<size_t>(n_thresholds, 1);
  Prior p{std::vector<float>(n), std::vector<float>(n)};
  float sum = 0.0f;
  for (size_t k = 0; k < n; ++k) {
    const float t = (static_cast<float>(k) + 0.5f) / static_cast<float>(n);
    float w = 0.0f;
    if (t > 0.0f && t < 1.0f) {
      const float u = 1.0f - t;
      const float u2 = u * u, u4 = u2 * u2, u8 = u4 * u4, u16 = u8 * u8;
      w = (t * 342.0f) * (u * u16);
    }
    p.threshold[k] = t;
    p.weight[k] = w;
    sum += w;
  }
  if (sum > 0.0f)
    for (float& w : p.weight) w /= sum;
  return p;
}

// A candidate predecessor: its value and its state.
struct Best {
  float value = kNegInf;
  int32_t state = 0;
};

// The decoder: Viterbi over 2V states (V voiced bins, then V unvoiced ones), one step per frame.
// Every source state k offers a target j the value lt(|j - k|) + base, added in 32-bit floats, and
// the target takes the greatest, the first of equals in source order (bin k's voiced state, then
// its unvoiced one, k rising). The log transitions lt are a downward parabola in the distance up
// to `near_` and the floor from there on.
//
// The floor part: the sources that far from a target are summarised by running maxima from both
// ends. The parabola part is a max-plus convolution with a parabola, which the upper envelope of
// the sources' parabolas (one per source, the lower-envelope or distance-transform algorithm, in
// 64-bit arithmetic) gives in time linear in the bins. The table holds that parabola only to
// within rounding, and the sums round again, so the envelope alone could pick another of two
// nearly equal sources than the 32-bit sums do: it serves to bound the candidates instead. A
// source whose exact value at a target falls short of the envelope there by more than twice the
// largest error cannot reach the 32-bit value of the envelope's own source, so only the sources
// within that band are summed in 32 bits and compared, which gives the same values and the same
// first source as visiting every source. For each source the targets within its band form one
// interval (the envelope minus its parabola is convex) around where the source meets the
// envelope; visiting more targets than that changes nothing, so every source is offered to a
// whole window of targets held in vector registers, and only a band that could run past the
// window is walked out beyond it. Distances whose table entry strays from the parabola (the last
// ones, where the kernel ran into subnormal floats) are visited one by one, and only for targets
// where they could matter.
class Decoder {
 public:
  Decoder(size_t n_bins, float stay, float change, const std::vector<float>& lt,
          bool wide_units = true)
      : wide_(wide_units && simd::widest_unit() == simd::Unit::avx512), v_(n_bins), stay_(stay), change_(change), lt_(lt) {
    near_ = v_;
    while (near_ > 1 && lt[near_ - 1] == kLogFloor) --near_;
    fit_parabola();
    inv_a_ = 1.0 / a_;
    lt_signed_.resize(2 * v_ - 1);
    for (size_t i = 0; i < 2 * v_ - 1; ++i) lt_signed_[i] = lt_[i < v_ ? v_ - 1 - i : i - (v_ - 1)];
    fit_lanes_.resize(2 * v_ + kWindow);
    for (size_t i = 0; i < fit_lanes_.size(); ++i) {
      const size_t e = i > v_ ? i - v_ : v_ - i;
      fit_lanes_[i] = e < fit_ ? -1 : 0;
    }
    inverse_.resize(v_);
    for (size_t i = 1; i < v_; ++i) inverse_[i] = 1.0 / static_cast<double>(i);
    for (auto* b : {&bvv_, &buv_, &bvu_, &buu_, &base_, &best_v_, &best_u_}) b->resize(v_);
    for (auto* b : {&key_v_, &key_u_, &winner_, &hull_, &on_top_}) b->resize(v_);
    for (auto* b : {&bounds_, &winner_base_}) b->resize(v_ + 1);
    for (auto* b : {&low_v_, &low_u_, &high_v_, &high_u_}) b->reset(v_);
  }

  // cur[s] = the best score of a path into state s from prev (before the observation is added),
  // back[s] its predecessor.
  void step(const float* prev, float* cur, uint16_t* back) {
    const size_t v = v_;
    bool has_inf = false;
    {
      const f32x4 stay4 = simd::splat(stay_), change4 = simd::splat(change_);
      const f32x4 pos_inf = simd::splat(kPosInf);
      i32x4 inf4 = {};
      size_t k = 0;
      for (; k + kLanes <= v; k += kLanes) {
        const f32x4 pv = simd::load(prev + k), pu = simd::load(prev + v + k);
        simd::store(bvv_.data() + k, stay4 + pv);
        simd::store(buv_.data() + k, change4 + pu);
        simd::store(bvu_.data() + k, change4 + pv);
        simd::store(buu_.data() + k, stay4 + pu);
        inf4 |= (pv == pos_inf) | (pu == pos_inf);
      }
      has_inf = (inf4[0] | inf4[1] | inf4[2] | inf4[3]) != 0;
      for (; k < v; ++k) {
        bvv_[k] = stay_ + prev[k];
        buv_[k] = change_ + prev[v + k];
        bvu_[k] = change_ + prev[k];
        buu_[k] = stay_ + prev[v + k];
        has_inf |= (prev[k] == kPosInf) | (prev[v + k] == kPosInf);
      }
    }
    if (has_inf) return plain_step(prev, cur, back);
    const bool far = near_ < v;
    if (far) {
      // The far sources' candidates of each k (the voiced source first on equal values), and
      // their running maxima: from the low end the first of equals, from the high end too.
      // Only the prefixes up to v - 1 - near_ and the suffixes from near_ on are read; both
      // run in one loop, four independent chains.
      Best pv, pu, sv, su;
      for (size_t i = 0; i + near_ < v; ++i) {
        take(pv, kLogFloor + bvv_[i], kLogFloor + buv_[i], i);
        take(pu, kLogFloor + bvu_[i], kLogFloor + buu_[i], i);
        low_v_.set(i + near_, pv);
        low_u_.set(i + near_, pu);
        const size_t k = v - 1 - i;
        take_low(sv, kLogFloor + bvv_[k], kLogFloor + buv_[k], k);
        take_low(su, kLogFloor + bvu_[k], kLogFloor + buu_[k], k);
        high_v_.set(k - near_, sv);
        high_u_.set(k - near_, su);
      }
    }
    near_best(bvv_.data(), buv_.data(), best_v_.data(), key_v_.data());
    near_best(bvu_.data(), buu_.data(), best_u_.data(), key_u_.data());
    // Each target takes the best far source below it, then its near best, then the best far
    // source above it, each only when strictly greater. Where a side has no far sources its
    // list offers nothing (-inf). Four targets at a time.
    combine(low_v_, best_v_.data(), key_v_.data(), high_v_, cur, back);
    combine(low_u_, best_u_.data(), key_u_.data(), high_u_, cur + v, back + v);
  }

  // Candidates per target, values and states apart.
  struct FarList {
    std::vector<float> value;
    std::vector<int32_t> state;
    void reset(size_t n) {
      value.assign(n, kNegInf);
      state.assign(n, 0);
    }
    void set(size_t j, const Best& b) {
      value[j] = b.value;
      state[j] = b.state;
    }
  };

  void combine(const FarList& low, const float* near, const uint32_t* key, const FarList& high,
               float* cur, uint16_t* back) const {
    const size_t v = v_;
    const i32x4 vv = i32x4{} + static_cast<int32_t>(v);
    size_t j = 0;
    for (; j + kLanes <= v; j += kLanes) {
      f32x4 b = simd::load(low.value.data() + j);
      i32x4 st;
      std::memcpy(&st, low.state.data() + j, sizeof st);
      i32x4 k4;
      std::memcpy(&k4, key + j, sizeof k4);
      const f32x4 nb = simd::load(near + j);
      const i32x4 ns = (k4 >> 1) + (k4 & 1) * vv;  // state_of, for the keys that can win
      i32x4 g = nb > b;
      b = simd::select(g, nb, b);
      st = (ns & g) | (st & ~g);
      const f32x4 hb = simd::load(high.value.data() + j);
      i32x4 hs;
      std::memcpy(&hs, high.state.data() + j, sizeof hs);
      g = hb > b;
      b = simd::select(g, hb, b);
      st = (hs & g) | (st & ~g);
      simd::store(cur + j, b);
      const u16x4 narrow = __builtin_convertvector(st, u16x4);
      std::memcpy(back + j, &narrow, sizeof narrow);
    }
    for (; j < v; ++j) {
      Best bj{low.value[j], low.state[j]};
      replace_if_greater(bj, {near[j], state_of(key[j])});
      replace_if_greater(bj, {high.value[j], high.state[j]});
      cur[j] = bj.value;
      back[j] = static_cast<uint16_t>(bj.state);
    }
  }

  // The same by visiting every source of every target in order.
  void plain_step(const float* prev, float* cur, uint16_t* back) const {
    const size_t v = v_;
    for (size_t j = 0; j < v; ++j) {
      Best bv, bu;
      for (size_t k = 0; k < v; ++k) {
        const float l = lt_[j > k ? j - k : k - j];
        replace_if_greater(bv, {l + (stay_ + prev[k]), static_cast<int32_t>(k)});
        replace_if_greater(bv, {l + (change_ + prev[v + k]), static_cast<int32_t>(v + k)});
        replace_if_greater(bu, {l + (change_ + prev[k]), static_cast<int32_t>(k)});
        replace_if_greater(bu, {l + (stay_ + prev[v + k]), static_cast<int32_t>(v + k)});
      }
      cur[j] = bv.value;
      back[j] = static_cast<uint16_t>(bv.state);
      cur[v + j] = bu.value;
      back[v + j] = static_cast<uint16_t>(bu.state);
    }
  }

 private:
  // Source order as a key: 2k for bin k's voiced source, 2k + 1 for its unvoiced one.
  static constexpr uint32_t kNoKey = std::numeric_limits<uint32_t>::max();
  int32_t state_of(uint32_t key) const {
    return static_cast<int32_t>(key / 2 + (key % 2) * v_);
  }

  static void replace_if_greater(Best& b, const Best& c) {
    const bool greater = c.value > b.value;
    b.state = greater ? c.state : b.state;
    b.value = greater ? c.value : b.value;
  }
  // Bin k's better far candidate: the voiced one, unless the unvoiced one is strictly greater or
  // the voiced one is NaN (which is no candidate). Chosen first, so a running maximum waits on
  // one comparison per bin, not two.
  Best better_of(float from_voiced, float from_unvoiced, size_t k) const {
    const bool second = from_unvoiced > from_voiced || from_voiced != from_voiced;
    return {second ? from_unvoiced : from_voiced, static_cast<int32_t>(second ? v_ + k : k)};
  }
  // Running maximum from the low end: the voiced source of k, then its unvoiced one.
  void take(Best& b, float from_voiced, float from_unvoiced, size_t k) const {
    const Best here = better_of(from_voiced, from_unvoiced, k);
    const bool g = here.value > b.value;
    b.value = g ? here.value : b.value;
    b.state = g ? here.state : b.state;
  }
  // Running maximum from the high end, keeping the first of equals in the low-end order.
  void take_low(Best& b, float from_voiced, float from_unvoiced, size_t k) const {
    const Best here = better_of(from_voiced, from_unvoiced, k);
    const bool g = (here.value >= b.value) & (here.value != kNegInf);
    b.value = g ? here.value : b.value;
    b.state = g ? here.state : b.state;
  }

  // The parabola c - a d² through lt[0] and the farthest entry whose kernel value was a normal
  // float; the distances 0 .. fit_ - 1 from which every entry lies within kFitTolerance of it,
  // the largest such deviation (err_fit_), and the largest one up to near_ (err_near_), which
  // only the floor's margin over the parabola at near_ has to cover.
  void fit_parabola() {
    constexpr double kFitTolerance = 1e-3;
    c_ = lt_[0];
    size_t d1 = 0;
    for (size_t d = 1; d < near_; ++d)
      if (lt_[d] - lt_[0] >= -80.0f) d1 = d;  // the kernel's ratio to its peak above e^-80
    a_ = d1 == 0 ? 0.0 : (c_ - static_cast<double>(lt_[d1])) / (static_cast<double>(d1) * d1);
    fit_ = 0;
    err_fit_ = err_near_ = 0.0;
    if (!(a_ > 0.0) || !std::isfinite(a_) || !std::isfinite(c_)) return;
    bool fits = true;
    for (size_t d = 0; d < near_; ++d) {
      // An entry of -inf (the kernel's quotient underflowed) offers nothing that could win.
      const double err = lt_[d] == kNegInf ? 0.0 : std::fabs(static_cast<double>(lt_[d]) - parabola(d));
      if (!std::isfinite(err)) {
        fit_ = 0;
        return;
      }
      err_near_ = std::max(err_near_, err);
      if (fits && err <= kFitTolerance) {
        fit_ = d + 1;
        err_fit_ = std::max(err_fit_, err);
      } else {
        fits = false;
      }
    }
    tail_top_ = kNegInf;
    for (size_t d = fit_; d < near_; ++d) tail_top_ = std::max(tail_top_, lt_[d]);
  }
  double parabola(double d) const { return c_ - a_ * d * d; }

  // Offers target j the candidates of source k at distance d (both of its states, in order).
  static void offer(float l, const float* b1, const float* b2, size_t k, float* best,
                    uint32_t* key, size_t j) {
    const float x1 = l + b1[k], x2 = l + b2[k];
    const uint32_t k1 = static_cast<uint32_t>(2 * k);
    if (x1 > best[j] || (x1 == best[j] && x1 != kNegInf && k1 < key[j])) {
      best[j] = x1;
      key[j] = k1;
    }
    if (x2 > best[j] || (x2 == best[j] && x2 != kNegInf && k1 + 1 < key[j])) {
      best[j] = x2;
      key[j] = k1 + 1;
    }
  }

  // Every source within the parabola's reach (distance below near_) of target j, one by one.
  void visit_all(const float* b1, const float* b2, float* best, uint32_t* key, size_t j) const {
    const size_t lo = j + 1 >= near_ ? j + 1 - near_ : 0, hi = std::min(v_ - 1, j + near_ - 1);
    for (size_t k = lo; k <= hi; ++k) offer(lt_[j > k ? j - k : k - j], b1, b2, k, best, key, j);
  }

  // best[j], key[j]: the greatest of the candidates lt(|j - k|) + b1[k], lt(|j - k|) + b2[k] over
  // the sources at distance below near_, the first of equals in source order (-inf and kNoKey
  // when none is greater than -inf); a target whose envelope source lies in the floor's reach
  // may get less, since the floor's candidate of that source beats every near one there.
  void near_best(const float* b1, const float* b2, float* best, uint32_t* key) {
    const size_t v = v_;
    std::fill(best, best + v, kNegInf);
    std::fill(key, key + v, kNoKey);
    if (fit_ == 0) {
      for (size_t j = 0; j < v; ++j) visit_all(b1, b2, best, key, j);
      return;
    }
    // The better base of each bin (a NaN never wins), the sources that can win at all, and the
    // largest magnitude, which bounds the rounding of every value formed below.
    // Four bins at a time (maxima of exact values, in any order the same), then the sources
    // listed, all of them unless some base is -inf or NaN.
    const f32x4 neg_inf = simd::splat(kNegInf);
    f32x4 top4 = neg_inf, mag4 = simd::splat(0.0f);
    i32x4 finite4 = {};
    size_t q = 0;
    for (; q + kLanes <= v; q += kLanes) {
      const f32x4 x1 = simd::load(b1 + q), x2 = simd::load(b2 + q);
      const f32x4 b = simd::select((x2 != x2) | (x1 >= x2), x1, x2);
      simd::store(base_.data() + q, b);
      const i32x4 finite = b > neg_inf;
      finite4 -= finite;
      mag4 = simd::select(finite, simd::max_or((f32x4)((i32x4)b & 0x7fffffff), mag4), mag4);
      top4 = simd::select(finite & (b > top4), b, top4);
    }
    size_t n_finite = 0;
    float mag = 0.0f, top_base = kNegInf;
    for (size_t i = 0; i < kLanes; ++i) {
      n_finite += static_cast<size_t>(finite4[i]);
      mag = std::max(mag, mag4[i]);
      top_base = std::max(top_base, top4[i]);
    }
    for (; q < v; ++q) {
      const float b = std::isnan(b2[q]) || b1[q] >= b2[q] ? b1[q] : b2[q];
      base_[q] = b;
      if (b > kNegInf) {
        ++n_finite;
        mag = std::max(mag, std::fabs(b));
        top_base = std::max(top_base, b);
      }
    }
    size_t n_hull = 0;
    if (n_finite == v) {
      for (; n_hull < v; ++n_hull) hull_[n_hull] = static_cast<uint32_t>(n_hull);
    } else {
      for (size_t k = 0; k < v; ++k)
        if (base_[k] > kNegInf) hull_[n_hull++] = static_cast<uint32_t>(k);
    }
    double magnitude = static_cast<double>(mag);
    if (n_hull == 0) return;
    const double far_parabola = parabola(static_cast<double>(near_));
    magnitude += std::fabs(c_) + std::fabs(far_parabola) + 1.0;
    const double ulp = magnitude * 0x1p-23;    // at least one unit in the last place of any sum
    const double slack = magnitude * 0x1p-40;  // the rounding of the 64-bit arithmetic
    const double band = 2.0 * err_fit_ + ulp + slack;

    // The upper envelope of the parabolas base[k] + c - a (j - k)²: its sources in order and the
    // points where each takes over.
    // (The members read here are copied to locals: the stores into the lists could otherwise
    // alias them and force a reload per step. winner_base_ keeps each listed source's base.)
    const double inv_a = inv_a_;
    const double* inverse = inverse_.data();
    uint32_t* winner = winner_.data();
    double* bounds = bounds_.data();
    double* winner_base = winner_base_.data();
    size_t n = 0;
    for (size_t h = 0; h < n_hull; ++h) {
      const size_t q = hull_[h];
      const double bq = static_cast<double>(base_[q]), qd = index_value(q);
      double s = -std::numeric_limits<double>::infinity();
      while (n > 0) {
        const uint32_t r = winner[n - 1];
        // where q's parabola rises above r's (r < q)
        s = 0.5 * ((winner_base[n - 1] - bq) * inv_a * inverse[q - r] + qd +
                   static_cast<double>(r));
        if (s > bounds[n - 1]) break;
        --n;  // r is on top nowhere
        s = -std::numeric_limits<double>::infinity();
      }
      winner[n] = static_cast<uint32_t>(q);
      winner_base[n] = bq;
      bounds[n] = s;  // q is on top from s on
      ++n;
    }
    // at[j]: the envelope's source at target j; on_top_[j]: its place in the list (from which
    // envelope() gives the envelope's exact value there).
    std::vector<uint32_t>& at = hull_;
    // The source on top at target j is the last listed one whose bound is at most j: each bound
    // marks its first target (a later source replaces an earlier one that starts there too), and
    // a running maximum carries the marks along. Bounds rise along the list.
    uint32_t* mark = on_top_.data();
    std::fill(mark, mark + v, 0u);
    const double top_target = static_cast<double>(v - 1);
    for (size_t i = 1; i < n && bounds[i] <= top_target; ++i) {
      // the first whole target at or after the bound (no call to ceil: the baseline build has no
      // rounding instruction)
      const double b = std::max(bounds[i], 0.0);
      const int64_t whole = static_cast<int64_t>(b);
      mark[whole + (static_cast<double>(whole) < b)] = static_cast<uint32_t>(i);
    }
    for (size_t j = 0, i = 0; j < v; ++j) {
      i = std::max<size_t>(i, mark[j]);
      mark[j] = static_cast<uint32_t>(i);
      at[j] = winner[i];
    }
    // Each source's band: the targets from the first one whose envelope source is not below it,
    // walked out both ways. For every target the sources come in order, so a later one replaces
    // only when strictly greater; visiting a target outside a source's band changes nothing there
    // (its value falls short of the best), so any run of targets that holds the band will do.
    // The window pass runs where the CPU has 16-lane vector units; elsewhere (narrower units
    // split every window operation into several, which was measured to cost more than the walk)
    // and for fewer targets than a window, each band is walked.
    if (wide_ && v >= kWindow) {
      band_pass_avx512(b1, b2, best, key, band);
    } else {
      size_t first = 0;
      for (size_t k = 0; k < v; ++k) {
        if (!(base_[k] > kNegInf)) continue;
        while (first < v && at[first] < k) ++first;
        walk_band(k, first, band, b1, b2, best, key);
      }
    }
    // The targets whose envelope source is not within the fitted distances, and the entries
    // past them where they could reach a target's best.
    const bool floor_wins = near_ == v || kLogFloor - far_parabola > err_near_ + 2.0 * ulp + slack;
    // Few targets need either, so four at a time are first checked for both needs together.
    const bool tails = fit_ < near_;
    const float tail_reach = tail_top_ + top_base;
    const i32x4 fit4 = i32x4{} + static_cast<int32_t>(fit_), lanes = {0, 1, 2, 3};
    const f32x4 tail4 = simd::splat(tail_reach);
    for (size_t j0 = 0; j0 < v; j0 += kLanes) {
      if (j0 + kLanes <= v) {
        i32x4 source;
        std::memcpy(&source, at.data() + j0, sizeof source);
        const i32x4 gap = lanes + static_cast<int32_t>(j0) - source;
        i32x4 need = (gap >= fit4) | (-gap >= fit4);
        if (tails) need |= ~(tail4 < simd::load(best + j0));
        if ((need[0] | need[1] | need[2] | need[3]) == 0) continue;
      }
      for (size_t j = j0; j < std::min(j0 + kLanes, v); ++j) {
        const size_t k = at[j];
        const size_t d = j > k ? j - k : k - j;
        if (d >= fit_) {
          if (d < near_ || !floor_wins) visit_all(b1, b2, best, key, j);
          continue;
        }
        if (tails && !(tail_reach < best[j])) {
          for (size_t dd = fit_; dd < near_; ++dd) {
            if (j >= dd) offer(lt_[dd], b1, b2, j - dd, best, key, j);
            if (j + dd < v) offer(lt_[dd], b1, b2, j + dd, best, key, j);
          }
        }
      }
    }
  }

  // Whether target j lies within the band of source k: the envelope there exceeds the source's
  // parabola by no more than the band (reach = base + c + band).
  bool within(size_t j, double kd, double reach) const {
    const double d = index_value(j) - kd;
    return envelope(j) + a_ * d * d <= reach;
  }
  // The envelope's exact value at target j.
  double envelope(size_t j) const {
    const uint32_t i = on_top_[j];
    const double d = index_value(j) - static_cast<double>(winner_[i]);
    return winner_base_[i] + c_ - a_ * d * d;
  }

  // What the envelope may exceed source k's parabola by within its band: base + c + band.
  double reach_of(size_t k, double band) const {
    return static_cast<double>(base_[k]) + c_ + band;
  }
  // The first target of source k's band walking down from `from`, and the end walking up from it.
  size_t band_low(size_t from, double kd, double reach) const {
    while (from > 0 && within(from - 1, kd, reach)) --from;
    return from;
  }
  size_t band_end(size_t from, double kd, double reach) const {
    while (from < v_ && within(from, kd, reach)) ++from;
    return from;
  }

  // Source k's band walked out from `first` (the first target whose envelope source is not below
  // it) and its candidates offered there.
  void walk_band(size_t k, size_t first, double band, const float* b1, const float* b2,
                 float* best, uint32_t* key) const {
    const double reach = reach_of(k, band), kd = index_value(k);
    offer_run(k, band_low(first, kd, reach), band_end(first, kd, reach), b1, b2, best, key);
  }

  // Source k's candidates offered to the targets lo .. hi - 1 that lie within the fitted distances.
  void offer_run(size_t k, size_t lo, size_t hi, const float* b1, const float* b2, float* best,
                 uint32_t* key) const {
    lo = std::max(lo, k + 1 > fit_ ? k + 1 - fit_ : size_t{0});
    hi = std::min(hi, k + fit_);
    const uint32_t k1 = static_cast<uint32_t>(2 * k);
    const float s1 = b1[k], s2 = b2[k];
    // l[j] = lt[|j - k|]
    const float* l = lt_signed_.data() + (v_ - 1) - static_cast<ptrdiff_t>(k);
    for (size_t j = lo; j < hi; ++j) {
      const float x1 = l[j] + s1, x2 = l[j] + s2;
      float b = best[j];
      uint32_t kk = key[j];
      kk = x1 > b ? k1 : kk;
      b = x1 > b ? x1 : b;
      kk = x2 > b ? k1 + 1 : kk;
      b = x2 > b ? x2 : b;
      best[j] = b;
      key[j] = kk;
    }
  }

  // The band pass with the targets of a window of kWindow kept in vector registers: each source
  // offers its candidates to the whole window at once (masked to the fitted distances), and only
  // a band that could run past the window is walked, beyond it. `first` only rises with the
  // source, so the window moves up a quarter of its width at a time, writing back the lanes it
  // leaves and reading the ones it enters, which no store has touched yet.
  VONEL_AVX512 void band_pass_avx512(const float* b1, const float* b2, float* best,
                                     uint32_t* key, double band) const {
    constexpr size_t kStep = kWindow / 4;  // the window moves a quarter of its width at a time
    static_assert(kWindow == 16);
    const size_t v = v_;
    const uint32_t* at = hull_.data();
    const float* lt_at = lt_signed_.data() + (v - 1);  // lt_at[j - k] = lt[|j - k|]
    // No target of a source's band lies more than band / 2a before `first` - 1, nor after the
    // end of the source's own stretch of the envelope (if it has one) by more: the envelope
    // exceeds the source's parabola by at least 2a more at each target further out. So a band
    // lies within the window whenever the envelope source `spread` targets into the window is
    // below the source and the one `spread` targets before its end is above it.
    const double reach_out = band / (2.0 * a_);
    const size_t spread = reach_out < static_cast<double>(kWindow / 2)
                              ? static_cast<size_t>(reach_out) + 1 : kWindow;
    size_t w = 0, first = 0;
    f32x16 r;  // the window of targets: their best values and keys
    u32x16 kr;
    std::memcpy(&r, best, sizeof r);
    std::memcpy(&kr, key, sizeof kr);
    const int32_t* fit_lanes = fit_lanes_.data() + v;  // fit_lanes[j - k]: all ones within the fit
    // (a member's data read through a local: the window's stores, copies of bytes, could
    // otherwise alias it and force a reload per source)
    const float* base = base_.data();
    for (size_t k = 0; k < v; ++k) {
      if (!(base[k] > kNegInf)) continue;
      while (first < v && at[first] < k) ++first;
      // Up a quarter of the window at a time while `first` is not far ahead, else in one move.
      while (first >= w + kMoveAt && first < w + kMoveAt + kWindow && w + kWindow + kStep <= v) {
        // the quarter the window leaves
        const f32x4 low_r = __builtin_shufflevector(r, r, 0, 1, 2, 3);
        const u32x4 low_k = __builtin_shufflevector(kr, kr, 0, 1, 2, 3);
        std::memcpy(best + w, &low_r, sizeof low_r);
        std::memcpy(key + w, &low_k, sizeof low_k);
        // lanes 4 .. 15 of the window, then the four targets after it (lanes 12 .. 15 of a load
        // that starts where the stores above end, so it reads none of them)
        f32x16 nr;
        u32x16 nk;
        std::memcpy(&nr, best + w + kStep, sizeof nr);
        std::memcpy(&nk, key + w + kStep, sizeof nk);
        r = __builtin_shufflevector(r, nr, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 28, 29, 30,
                                    31);
        kr = __builtin_shufflevector(kr, nk, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 28, 29, 30,
                                     31);
        w += kStep;
      }
      if (first >= w + kMoveAt && w + kWindow < v) {  // a long way up, or to the top
        std::memcpy(best + w, &r, sizeof r);
        std::memcpy(key + w, &kr, sizeof kr);
        w = std::min(first + kStep - kMoveAt, v - kWindow);
        std::memcpy(&r, best + w, sizeof r);
        std::memcpy(&kr, key + w, sizeof kr);
      }
      const bool low_inside = w == 0 || (spread < kWindow / 2 && at[w + spread] < k);
      const bool high_inside =
          w + kWindow == v || (spread < kWindow / 2 && at[w + kWindow - 1 - spread] > k);
      if (!(low_inside && high_inside)) {
        const double reach = reach_of(k, band), kd = index_value(k);
        // Where the band runs past the window, the targets beyond it are walked in memory (the
        // window's own are offered below, like every source's).
        if (w > 0 && within(w, kd, reach))
          offer_run(k, band_low(w, kd, reach), w, b1, b2, best, key);
        if (w + kWindow < v && within(w + kWindow - 1, kd, reach))
          offer_run(k, w + kWindow, band_end(w + kWindow, kd, reach), b1, b2, best, key);
      }
      // targets j = w + i within the fitted distances: k + 1 - fit_ <= j < k + fit_
      i32x16 fits;
      std::memcpy(&fits, fit_lanes + (w - k), sizeof fits);
      f32x16 l;
      std::memcpy(&l, lt_at + w - k, sizeof l);
      const uint32_t k1 = static_cast<uint32_t>(2 * k);
      const f32x16 x1 = l + b1[k], x2 = l + b2[k];
      // The better of the source's two candidates first (the first one on equal values), then one
      // comparison with the window: the same as offering them one after the other, unless the
      // first is NaN (it is NaN in every lane or none: no table entry is +inf or NaN).
      if (b1[k] != b1[k]) {
        std::memcpy(best + w, &r, sizeof r);
        std::memcpy(key + w, &kr, sizeof kr);
        offer_run(k, w, w + kWindow, b1, b2, best, key);
        std::memcpy(&r, best + w, sizeof r);
        std::memcpy(&kr, key + w, sizeof kr);
        continue;
      }
      const i32x16 second = x2 > x1;
      const f32x16 x = (f32x16)(((i32x16)x2 & second) | ((i32x16)x1 & ~second));
      const u32x16 xk = k1 - (u32x16)second;  // second is -1 where true
      const i32x16 m = (x > r) & fits;
      r = (f32x16)(((i32x16)x & m) | ((i32x16)r & ~m));
      kr = (kr & ~(u32x16)m) | (xk & (u32x16)m);
    }
    std::memcpy(best + w, &r, sizeof r);
    std::memcpy(key + w, &kr, sizeof kr);
  }

  static constexpr size_t kWindow = 16;  // targets per window
  static constexpr size_t kMoveAt = 10;   // the window moves up once `first` is this far in
  bool wide_;  // the CPU runs AVX-512 (and the caller allows it): the window pass
  size_t v_;
  float stay_, change_;
  std::vector<float> lt_;
  size_t near_ = 0;
  size_t fit_ = 0;  // distances 0 .. fit_ - 1 follow the parabola c_ - a_ d²
  double a_ = 0.0, c_ = 0.0, err_fit_ = 0.0, err_near_ = 0.0, inv_a_ = 0.0;
  std::vector<double> inverse_;     // 1 / i
  std::vector<float> lt_signed_;    // lt by signed distance: lt_signed_[v_ - 1 + e] = lt[|e|]
  // fit_lanes_[v_ + e]: all ones where |e| < fit_ (e < v_ + kWindow)
  std::vector<int32_t> fit_lanes_;
  float tail_top_ = kNegInf;  // the largest entry from fit_ to near_
  std::vector<float> bvv_, buv_, bvu_, buu_, base_, best_v_, best_u_;
  std::vector<uint32_t> key_v_, key_u_, winner_, hull_, on_top_;
  std::vector<double> bounds_, winner_base_;
  // low_*_[j]: the best source at distance near_ or more below target j (by running maxima);
  // high_*_[j]: above it. Targets with no such source keep -inf.
  FarList low_v_, low_u_, high_v_, high_u_;
};

}  // namespace

void detail::pyin_step(size_t n_bins, float stay, float change, const std::vector<float>& lt,
                       const float* prev, float* cur, uint16_t* back, bool wide_units) {
  Decoder(n_bins, stay, change, lt, wide_units).step(prev, cur, back);
}

std::vector<PitchFrame> pyin(const audio::Audio& audio, const PitchParams& params) {
  detail::check_floor("pyin", params.min_freq_hz);
  const float lmin = std::log2(params.min_freq_hz), lmax = std::log2(params.max_freq_hz);
  const float span = lmax - lmin;
  const size_t bps = std::max<size_t>(params.bins_per_semitone, 1);
  // The state count grows with the range: refuse a range (an infinite ceiling, say) whose decoding
  // would have no bound, before anything is allocated.
  if (span > 0.0f) {
    const size_t semitones = detail::samples_of(12.0f * span);
    if (semitones > kMaxBins / bps)
      refusal::refuse("pyin", "max_freq_hz", "within 2048 pitch bins of min_freq_hz",
                      params.max_freq_hz);
  }
  const detail::MonoSignal mono(audio);
  const std::span<const float> x = mono.view();
  const float sr = static_cast<float>(audio.sample_rate);
  const detail::FrameGrid g = detail::yin_grid(x.size(), sr, params);
  std::vector<PitchFrame> track;
  if (g.n_frames == 0) return track;

  const Prior prior = threshold_prior(params.n_thresholds);
  const size_t v = std::max<size_t>(bps * detail::samples_of(12.0f * span), 2);
  const float top_bin = static_cast<float>(v - 1);

  // Transition weights by bin distance.
  const float p = std::fmin(std::fmax(params.switch_prob, 1e-6f), 0.5f);
  const float stay = std::log(1.0f - p), change = std::log(p);
  const float width = params.transition_semitones * static_cast<float>(bps);
  std::vector<float> kernel(v), lt(v);
  float ksum = 0.0f;
  for (size_t dist = 0; dist < v; ++dist) {
    const float d = static_cast<float>(dist);
    kernel[dist] = std::exp(-(d * d) / (width * (2.0f * width)));
    ksum += kernel[dist];
  }
  if (!(ksum > 0.0f)) ksum = 1.0f;
  for (size_t dist = 0; dist < v; ++dist)
    lt[dist] = kernel[dist] > 0.0f ? std::log(kernel[dist] / ksum) : kLogFloor;

  const size_t m = std::min(g.frame_len - 1, g.lag_max);
  const size_t lo = std::max<size_t>(g.lag_min, 1);
  const size_t hi = std::min(m < 1 ? 0 : m - 1, g.lag_max);
  std::vector<float> d(m + 1), probs(v, 0.0f);
  std::vector<size_t> dips;
  std::vector<float> dip_min;
  detail::FrameDifferences differences(x, g, m);
  const detail::Quiet quiet(x, params.silence_threshold);

  // The voiced probabilities of every frame, kept sparse for the output's voicing.
  std::vector<std::pair<uint32_t, float>> voiced_probs;
  std::vector<size_t> voiced_offset{0};
  voiced_offset.reserve(g.n_frames + 1);
  // Each frame's observation of an unvoiced state, p_unvoiced / V.
  std::vector<float> unvoiced_share(g.n_frames);

  Decoder decoder(v, stay, change, lt);
  const size_t n_states = 2 * v;
  std::vector<float> prev(n_states), cur(n_states);
  // Every step writes its whole row and the first row is never read: no fill needed.
  const std::unique_ptr<uint16_t[]> back(new uint16_t[g.n_frames * n_states]);
  const float log_states = std::log(static_cast<float>(n_states));
  std::vector<size_t> touched;
  std::vector<float> decoded(v);

  for (size_t t = 0; t < g.n_frames; ++t) {
    float unvoiced_mass = 0.0f;
    touched.clear();
    // A quiet frame has no period: nothing in it is picked, and its whole weight goes to the
    // unvoiced states (p_unvoiced below is 1 with no voiced mass, whatever the picks' unvoiced
    // share would have been).
    if (!quiet(x.data() + g.start(t), g.frame_len)) {
      differences.of(t, d.data() + 1);
      detail::cmndf_from(m, d.data());
      // The dips below any threshold, in lag order: the first one below a threshold is its pick.
      // (every lag is written and only the dips are kept: no branch per lag)
      dips.resize(hi > lo ? hi - lo : 0);
      size_t n_dips = 0;
      for (size_t tau = lo; tau < hi; ++tau) {
        dips[n_dips] = tau;
        n_dips += (d[tau] < d[tau - 1]) & (d[tau] <= d[tau + 1]);
      }
      dips.resize(n_dips);
      // The lowest value among the first i + 1 dips: the first dip below a threshold is the first
      // whose running minimum is below it, which moves only towards the start as the thresholds
      // rise.
      dip_min.resize(dips.size());
      for (size_t i = 0; i < dips.size(); ++i)
        dip_min[i] = i == 0 ? d[dips[0]] : std::min(dip_min[i - 1], d[dips[i]]);
      size_t below = dips.size();  // the first dip below the current threshold (none: the count)
      size_t global_min = lo;
      bool have_min = false;
      size_t last_tau = std::numeric_limits<size_t>::max();
      YinPick pick{0, 0};
      bool in_range = false;
      size_t bin = 0;
      for (size_t k = 0; k < prior.threshold.size(); ++k) {
        const float th = prior.threshold[k];
        while (below > 0 && dip_min[below - 1] < th) --below;
        size_t tau = below < dips.size() ? dips[below] : std::numeric_limits<size_t>::max();
        if (tau == std::numeric_limits<size_t>::max()) {
          if (!have_min) {
            float least = d[global_min];
            for (size_t i = lo + 1; i <= hi; ++i) {
              const bool lower = d[i] < least;
              least = lower ? d[i] : least;
              global_min = lower ? i : global_min;
            }
            have_min = true;
          }
          tau = global_min;
        }
        if (tau != last_tau) {
          last_tau = tau;
          pick = detail::refine_dip(d.data(), tau, lo, hi);
          const float f = sr / std::max(pick.lag, kEps);
          in_range = false;
          if (!std::isnan(f) && f != std::numeric_limits<float>::infinity() && f != 0.0f) {
            const float b = std::log2(f);
            if (b >= lmin && b <= lmax) {
              in_range = true;
              bin = std::min(detail::samples_of((b - lmin) / span * top_bin), v - 1);
            }
          }
        }
        if (pick.value < th && in_range) {
          if (probs[bin] == 0.0f) touched.push_back(bin);
          probs[bin] += prior.weight[k];
        } else {
          unvoiced_mass += prior.weight[k];
        }
      }
    }
    // Only the touched bins hold a probability: the others add nothing to the sum and take the
    // log of zero.
    std::sort(touched.begin(), touched.end());
    touched.erase(std::unique(touched.begin(), touched.end()), touched.end());
    float voiced_mass = 0.0f;
    for (size_t b : touched) voiced_mass += probs[b];
    const float p_unvoiced =
        std::fmin(1.0f, unvoiced_mass + std::max(0.0f, (1.0f - voiced_mass) - unvoiced_mass));
    unvoiced_share[t] = p_unvoiced / static_cast<float>(v);
    const float lo_unvoiced = log_or_floor(unvoiced_share[t]);

    float* score = t == 0 ? prev.data() : cur.data();
    if (t == 0) {
      std::fill(score, score + v, kLogFloor - log_states);
      for (size_t b : touched) score[b] = log_or_floor(probs[b]) - log_states;
      for (size_t s = v; s < n_states; ++s) score[s] = lo_unvoiced - log_states;
    } else {
      decoder.step(prev.data(), score, back.get() + t * n_states);
      for (size_t b : touched) decoded[b] = score[b];
      add_to(score, v, kLogFloor);
      for (size_t b : touched) score[b] = decoded[b] + log_or_floor(probs[b]);
      add_to(score + v, v, lo_unvoiced);
      std::swap(prev, cur);
    }
    if (t % kRebaseEvery == 0) subtract_best(prev.data(), n_states);
    for (size_t b : touched) {
      voiced_probs.push_back({static_cast<uint32_t>(b), probs[b]});
      probs[b] = 0.0f;
    }
    voiced_offset.push_back(voiced_probs.size());
  }

  // The most probable last state, then back along the pointers.
  std::vector<uint32_t> state(g.n_frames);
  {
    float best = kNegInf;
    size_t arg = 0;
    for (size_t s = 0; s < n_states; ++s)
      if (prev[s] > best) {
        best = prev[s];
        arg = s;
      }
    state[g.n_frames - 1] = static_cast<uint32_t>(arg);
    for (size_t t = g.n_frames - 1; t > 0; --t)
      state[t - 1] = back[t * n_states + state[t]];
  }

  track.reserve(g.n_frames);
  for (size_t t = 0; t < g.n_frames; ++t) {
    const size_t s = state[t];
    const size_t b = s < v ? s : s - v;
    const float frequency =
        std::exp2(lmin + span * (static_cast<float>(b) / top_bin));
    // A voiced frame's voicing is the probability of its state against the unvoiced state of the
    // same bin, given the states the path holds before and after it: the two differ only in the
    // observation (the bin's probability against p_unvoiced / V) and in whether the transitions
    // in and out stay or switch (the kernel's distance term is the same for both). The path is
    // the most probable one, so exchanging a voiced state for its twin never raises its score:
    // every frame the path calls voiced has a voicing of at least 0.5 (up to the rounding of an
    // exact tie), every other one 0, and a threshold below 0.5 decides as the path does. The
    // bin's probability alone lay below 0.45 in 21-70 % of the frames that Praat calls voiced in
    // espeak-ng speech, nearly all of which the path called voiced: the prior of thresholds puts
    // most of its weight below 0.2, so a dip of 0.2 (a breathy or low voice in a 30 ms frame)
    // leaves the bin little, yet far more than the unvoiced probability spread over V states.
    float voicing = 0.0f;
    if (s < v) {
      float p = 0.0f;
      for (size_t i = voiced_offset[t]; i < voiced_offset[t + 1]; ++i)
        if (voiced_probs[i].first == b) p = voiced_probs[i].second;
      float odds = log_or_floor(p) - log_or_floor(unvoiced_share[t]);
      const float kept = stay - change;  // a transition that stays rather than switches
      if (t > 0) odds += state[t - 1] < v ? kept : -kept;
      if (t + 1 < g.n_frames) odds += state[t + 1] < v ? kept : -kept;
      voicing = detail::unit_clamp(1.0f / (1.0f + std::exp(-odds)));
    }
    track.push_back({g.time(t, audio.sample_rate), frequency, voicing});
  }
  return track;
}

}  // namespace vonel::pitch
