// Probabilistic YIN. Each frame's difference function is picked under a whole prior of thresholds
// (a Beta(2, 18) density), which turns the picks into a probability per pitch bin plus an unvoiced
// share; a hidden Markov model over voiced and unvoiced pitch states then decodes the most
// probable sequence over all frames.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "error/error.hpp"
#include "pitch/internal.hpp"
#include "pitch/yin_internal.hpp"

namespace vonel::pitch {

namespace {

constexpr float kLogFloor = -69.07755f;  // ln(1e-30): stands for the log of a zero probability
constexpr float kNegInf = -std::numeric_limits<float>::infinity();
constexpr float kEps = 0x1p-23f;

// The decoder costs (2V)² per frame and keeps 2V back-pointers per frame; 2048 bins cover more than
// eight octaves at 20 bins per semitone and keep the back-pointers in 16 bits.
constexpr size_t kMaxBins = 2048;

float log_or_floor(float v) { return v > 0.0f ? std::log(v) : kLogFloor; }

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

// One forward step's best predecessor for one kind of target (voiced or unvoiced) per bin j,
// over the sources near enough that their log transition is not the floor: source k offers its
// voiced state (base a[k], state k) and then its unvoiced one (base b[k], state V + k) to the
// targets around it, chunk by chunk outward, skipping the chunks where it cannot reach the
// targets' lower bounds. Sources are taken in increasing k and a strictly greater value replaces,
// so ties go to the first source in the decoder's order.
using detail::f32x4;
using detail::i32x4;
#ifdef VONEL_PITCH_AVX2
using detail::f32x8;
using detail::i32x8;
#endif

// Targets are visited in aligned chunks of kChunk bins (the widest vector). The chunk's lanes may
// reach a little past the near range or past the last bin: the mirrored transitions are padded
// with the floor (which is the true transition there) and the target arrays with spare bins, so
// such lanes evaluate real candidates, or spare ones nobody reads.
constexpr size_t kChunk = 8;

struct NearPass {
  const float* lt_mirror;  // lt(|i - (near - 1 + kChunk)|), floor-padded by kChunk on both sides
  size_t near;
  size_t n_bins;
  const float* a;
  const float* b;
  const float* bound;      // per source: an upper bound of a[k] and b[k]
  const float* lt_sup;     // per distance below near: the largest lt at that distance or more
  const float* chunk_lb;   // per target chunk: a value that every target of the chunk reaches
  const float* lb_right;   // per chunk c: the least chunk_lb from c to the last chunk
  const float* lb_left;    // per chunk c: the least chunk_lb from the first chunk to c
  float* best;
  int32_t* arg;
};

template <class V, class VI>
__attribute__((always_inline)) inline void near_pass(const NearPass& q) {
  constexpr size_t kLanes = sizeof(V) / sizeof(float);
  static_assert(kChunk % kLanes == 0);
  const size_t n = q.n_bins, near = q.near;
  const size_t n_chunks = (n + kChunk - 1) / kChunk;
  for (size_t k = 0; k < n; ++k) {
    const float bound = q.bound[k];
    const int32_t kv = static_cast<int32_t>(k), ku = static_cast<int32_t>(n + k);
    const float sa = q.a[k], sb = q.b[k];
    const size_t c0 = k >= near - 1 ? (k - (near - 1)) / kChunk : 0;
    const size_t c1 = std::min(n_chunks - 1, (k + near - 1) / kChunk);
    // Outward from k's own chunk on each side; a side ends where even the lowest bound of the
    // chunks left on that side is out of reach, since the transitions only fall with distance.
    const size_t ck = k / kChunk;
    for (int side = 0; side < 2; ++side) {
      for (size_t c = side == 0 ? ck : ck - 1; c >= c0 && c <= c1 && c != size_t(-1);
           c = side == 0 ? c + 1 : c - 1) {
        const size_t j0 = c * kChunk;
        // The chunk's nearest target to k: no candidate of k in the chunk can beat lt_sup there.
        const size_t dist = k < j0 ? j0 - k : (k >= j0 + kChunk ? k - (j0 + kChunk - 1) : 0);
        const float top = q.lt_sup[dist] + bound;
        if (!(top >= (side == 0 ? q.lb_right[c] : q.lb_left[c]))) break;
        if (!(top >= q.chunk_lb[c])) continue;
        const float* l = q.lt_mirror + (j0 + near - 1 + kChunk - k);  // l[i] = lt(|j0 + i - k|)
        for (size_t i = 0; i < kChunk; i += kLanes) {
          V lj, best;
          VI arg;
          std::memcpy(&lj, l + i, sizeof lj);
          std::memcpy(&best, q.best + j0 + i, sizeof best);
          std::memcpy(&arg, q.arg + j0 + i, sizeof arg);
          const V v1 = lj + sa;
          VI m = v1 > best;
          best = m ? v1 : best;
          arg = m ? kv : arg;
          const V v2 = lj + sb;
          m = v2 > best;
          best = m ? v2 : best;
          arg = m ? ku : arg;
          std::memcpy(q.best + j0 + i, &best, sizeof best);
          std::memcpy(q.arg + j0 + i, &arg, sizeof arg);
        }
        if (c == 0 && side == 1) break;
      }
    }
  }
}

using NearPassFn = void (*)(const NearPass&);

void near_pass_portable(const NearPass& q) { near_pass<f32x4, i32x4>(q); }
#ifdef VONEL_PITCH_AVX2
__attribute__((target("avx2"))) void near_pass_avx2(const NearPass& q) {
  near_pass<f32x8, i32x8>(q);
}
#endif

NearPassFn pick_near_pass() {
#ifdef VONEL_PITCH_AVX2
  if (detail::cpu_has_avx2()) return &near_pass_avx2;
#endif
  return &near_pass_portable;
}
const NearPassFn best_near_pass = pick_near_pass();

// A candidate of the far sources: its value and its predecessor state.
struct Best {
  float value = kNegInf;
  int32_t state = 0;
};

// The decoder: Viterbi over 2V states (V voiced bins, then V unvoiced ones), one step per frame.
// Transitions between bins j and k weigh lt(|j - k|), which is the floor for every distance from
// `near_` on; the sources that far from a target are summarised by running maxima from both ends
// instead of being visited one by one, which gives the same best value and the same first source.
class Decoder {
 public:
  Decoder(size_t n_bins, float stay, float change, const std::vector<float>& lt)
      : v_(n_bins), stay_(stay), change_(change) {
    near_ = v_;
    while (near_ > 1 && lt[near_ - 1] == kLogFloor) --near_;
    lt_mirror_.assign(2 * near_ - 1 + 2 * kChunk, kLogFloor);
    for (size_t i = 0; i + 1 < 2 * near_; ++i)
      lt_mirror_[kChunk + i] = lt[i >= near_ - 1 ? i - (near_ - 1) : near_ - 1 - i];
    lt_ = lt;
    // lt_sup_[r]: the largest log transition at a distance of r or more within the near range.
    lt_sup_.resize(near_);
    float sup = kNegInf;
    for (size_t r = near_; r-- > 0;) lt_sup_[r] = sup = std::max(sup, lt[r]);
    const size_t padded = (v_ + kChunk - 1) / kChunk * kChunk;
    for (auto* b : {&bvv_, &buv_, &bvu_, &buu_, &bound_v_, &bound_u_, &lb_v_, &lb_u_}) b->resize(v_);
    for (auto* b : {&best_v_, &best_u_}) b->resize(padded);
    for (auto* b : {&arg_v_, &arg_u_}) b->resize(padded);
    for (auto* b : {&chunk_lb_v_, &chunk_lb_u_, &left_v_, &left_u_, &right_v_, &right_u_})
      b->resize(padded / kChunk);
    prefix_v_.resize(v_);
    prefix_u_.resize(v_);
    suffix_v_.resize(v_);
    suffix_u_.resize(v_);
  }

  // cur[s] = the best score of a path into state s from prev (before the observation is added),
  // back[s] its predecessor.
  void step(const float* prev, float* cur, uint16_t* back) {
    const size_t v = v_;
    for (size_t k = 0; k < v; ++k) {
      bvv_[k] = stay_ + prev[k];
      buv_[k] = change_ + prev[v + k];
      bvu_[k] = change_ + prev[k];
      buu_[k] = stay_ + prev[v + k];
    }
    const bool far = near_ < v;
    if (far) {
      // The far sources' candidates of each k (the voiced source first on equal values), and
      // their running maxima: from the low end the first of equals, from the high end too.
      Best pv, pu;
      for (size_t k = 0; k < v; ++k) {
        take(pv, kLogFloor + bvv_[k], kLogFloor + buv_[k], k);
        take(pu, kLogFloor + bvu_[k], kLogFloor + buu_[k], k);
        prefix_v_[k] = pv;
        prefix_u_[k] = pu;
      }
      Best sv, su;
      for (size_t k = v; k-- > 0;) {
        take_low(sv, kLogFloor + bvv_[k], kLogFloor + buv_[k], k);
        take_low(su, kLogFloor + bvu_[k], kLogFloor + buu_[k], k);
        suffix_v_[k] = sv;
        suffix_u_[k] = su;
      }
    }
    // A value that some candidate of each target reaches (itself, its far sources, the source
    // with the greatest base): a near source whose best possible value in a chunk of targets
    // falls below every one of theirs cannot win there, so it skips that chunk.
    size_t top_v = 0, top_u = 0;
    for (size_t k = 0; k < v; ++k) {
      bound_v_[k] = std::max(bvv_[k], buv_[k]);
      bound_u_[k] = std::max(bvu_[k], buu_[k]);
      if (bound_v_[k] > bound_v_[top_v]) top_v = k;
      if (bound_u_[k] > bound_u_[top_u]) top_u = k;
    }
    for (size_t j = 0; j < v; ++j) {
      const float ltv = lt_[j > top_v ? j - top_v : top_v - j];
      const float ltu = lt_[j > top_u ? j - top_u : top_u - j];
      float lb_v = std::max({lt_[0] + bvv_[j], lt_[0] + buv_[j], ltv + bvv_[top_v], ltv + buv_[top_v]});
      float lb_u = std::max({lt_[0] + bvu_[j], lt_[0] + buu_[j], ltu + bvu_[top_u], ltu + buu_[top_u]});
      if (far && j >= near_) {
        lb_v = std::max(lb_v, prefix_v_[j - near_].value);
        lb_u = std::max(lb_u, prefix_u_[j - near_].value);
      }
      if (far && j + near_ < v) {
        lb_v = std::max(lb_v, suffix_v_[j + near_].value);
        lb_u = std::max(lb_u, suffix_u_[j + near_].value);
      }
      lb_v_[j] = lb_v;
      lb_u_[j] = lb_u;
    }
    for (size_t c = 0; c < chunk_lb_v_.size(); ++c) {
      float mv = std::numeric_limits<float>::infinity(), mu = mv;
      for (size_t j = c * kChunk; j < std::min(v, (c + 1) * kChunk); ++j) {
        mv = std::min(mv, lb_v_[j]);
        mu = std::min(mu, lb_u_[j]);
      }
      chunk_lb_v_[c] = mv;
      chunk_lb_u_[c] = mu;
    }
    std::fill(best_v_.begin(), best_v_.end(), kNegInf);
    std::fill(best_u_.begin(), best_u_.end(), kNegInf);
    std::fill(arg_v_.begin(), arg_v_.end(), 0);
    std::fill(arg_u_.begin(), arg_u_.end(), 0);
    const size_t n_chunks = chunk_lb_v_.size();
    for (size_t c = 0; c < n_chunks; ++c) {
      left_v_[c] = c == 0 ? chunk_lb_v_[c] : std::min(left_v_[c - 1], chunk_lb_v_[c]);
      left_u_[c] = c == 0 ? chunk_lb_u_[c] : std::min(left_u_[c - 1], chunk_lb_u_[c]);
    }
    for (size_t c = n_chunks; c-- > 0;) {
      right_v_[c] = c + 1 == n_chunks ? chunk_lb_v_[c] : std::min(right_v_[c + 1], chunk_lb_v_[c]);
      right_u_[c] = c + 1 == n_chunks ? chunk_lb_u_[c] : std::min(right_u_[c + 1], chunk_lb_u_[c]);
    }
    best_near_pass({lt_mirror_.data(), near_, v, bvv_.data(), buv_.data(), bound_v_.data(),
                    lt_sup_.data(), chunk_lb_v_.data(), right_v_.data(), left_v_.data(),
                    best_v_.data(), arg_v_.data()});
    best_near_pass({lt_mirror_.data(), near_, v, bvu_.data(), buu_.data(), bound_u_.data(),
                    lt_sup_.data(), chunk_lb_u_.data(), right_u_.data(), left_u_.data(),
                    best_u_.data(), arg_u_.data()});
    for (size_t j = 0; j < v; ++j) {
      Best bv, bu;
      if (far && j >= near_) {
        replace_if_greater(bv, prefix_v_[j - near_]);
        replace_if_greater(bu, prefix_u_[j - near_]);
      }
      replace_if_greater(bv, {best_v_[j], arg_v_[j]});
      replace_if_greater(bu, {best_u_[j], arg_u_[j]});
      if (far && j + near_ < v) {
        replace_if_greater(bv, suffix_v_[j + near_]);
        replace_if_greater(bu, suffix_u_[j + near_]);
      }
      cur[j] = bv.value;
      back[j] = static_cast<uint16_t>(bv.state);
      cur[v + j] = bu.value;
      back[v + j] = static_cast<uint16_t>(bu.state);
    }
  }

 private:
  static void replace_if_greater(Best& b, const Best& c) {
    if (c.value > b.value) b = c;
  }
  // Running maximum from the low end: the voiced source of k, then its unvoiced one.
  void take(Best& b, float from_voiced, float from_unvoiced, size_t k) const {
    if (from_voiced > b.value) b = {from_voiced, static_cast<int32_t>(k)};
    if (from_unvoiced > b.value) b = {from_unvoiced, static_cast<int32_t>(v_ + k)};
  }
  // Running maximum from the high end, keeping the first of equals in the low-end order.
  void take_low(Best& b, float from_voiced, float from_unvoiced, size_t k) const {
    Best here{from_voiced, static_cast<int32_t>(k)};
    if (from_unvoiced > here.value) here = {from_unvoiced, static_cast<int32_t>(v_ + k)};
    if (here.value >= b.value && here.value != kNegInf) b = here;
  }

  size_t v_;
  float stay_, change_;
  size_t near_;
  std::vector<float> lt_, lt_mirror_, lt_sup_;
  std::vector<float> bvv_, buv_, bvu_, buu_, bound_v_, bound_u_, lb_v_, lb_u_, best_v_, best_u_;
  std::vector<float> chunk_lb_v_, chunk_lb_u_, left_v_, left_u_, right_v_, right_u_;
  std::vector<int32_t> arg_v_, arg_u_;
  std::vector<Best> prefix_v_, prefix_u_, suffix_v_, suffix_u_;
};

}  // namespace

void detail::pyin_step(size_t n_bins, float stay, float change, const std::vector<float>& lt,
                       const float* prev, float* cur, uint16_t* back) {
  Decoder(n_bins, stay, change, lt).step(prev, cur, back);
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
      assertion_failed("pyin: the frequency range spans more than 2048 pitch bins");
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
  detail::PaddedFrames frames(x, g.frame_len);

  // The voiced probabilities of every frame, kept sparse for the output's voicing.
  std::vector<std::pair<uint32_t, float>> voiced_probs;
  std::vector<size_t> voiced_offset{0};
  voiced_offset.reserve(g.n_frames + 1);

  Decoder decoder(v, stay, change, lt);
  const size_t n_states = 2 * v;
  std::vector<float> prev(n_states), cur(n_states);
  std::vector<uint16_t> back(g.n_frames * n_states, 0);
  const float log_states = std::log(static_cast<float>(n_states));
  std::vector<size_t> touched;

  for (size_t t = 0; t < g.n_frames; ++t) {
    detail::cmndf_of(frames.at(g.start(t)), g.frame_len, m, d.data());
    // The dips below any threshold, in lag order: the first one below a threshold is its pick.
    dips.clear();
    for (size_t tau = lo; tau < hi; ++tau)
      if (d[tau] < d[tau - 1] && d[tau] <= d[tau + 1]) dips.push_back(tau);
    size_t global_min = lo;
    bool have_min = false;
    float unvoiced_mass = 0.0f;
    touched.clear();
    size_t last_tau = std::numeric_limits<size_t>::max();
    YinPick pick{0, 0};
    bool in_range = false;
    size_t bin = 0;
    for (size_t k = 0; k < prior.threshold.size(); ++k) {
      const float th = prior.threshold[k];
      size_t tau = std::numeric_limits<size_t>::max();
      for (size_t dip : dips)
        if (d[dip] < th) {
          tau = dip;
          break;
        }
      if (tau == std::numeric_limits<size_t>::max()) {
        if (!have_min) {
          for (size_t i = lo + 1; i <= hi; ++i)
            if (d[i] < d[global_min]) global_min = i;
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
    float voiced_mass = 0.0f;
    for (size_t i = 0; i < v; ++i) voiced_mass += probs[i];
    const float p_unvoiced =
        std::fmin(1.0f, unvoiced_mass + std::max(0.0f, (1.0f - voiced_mass) - unvoiced_mass));
    const float lo_unvoiced = log_or_floor(p_unvoiced / static_cast<float>(v));

    float* score = t == 0 ? prev.data() : cur.data();
    if (t == 0) {
      for (size_t s = 0; s < v; ++s) score[s] = log_or_floor(probs[s]) - log_states;
      for (size_t s = v; s < n_states; ++s) score[s] = lo_unvoiced - log_states;
    } else {
      decoder.step(prev.data(), score, back.data() + t * n_states);
      for (size_t s = 0; s < v; ++s) score[s] += log_or_floor(probs[s]);
      for (size_t s = v; s < n_states; ++s) score[s] += lo_unvoiced;
      std::swap(prev, cur);
    }
    std::sort(touched.begin(), touched.end());
    touched.erase(std::unique(touched.begin(), touched.end()), touched.end());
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
    float voicing = 0.0f;
    if (s < v)
      for (size_t i = voiced_offset[t]; i < voiced_offset[t + 1]; ++i)
        if (voiced_probs[i].first == b) voicing = detail::unit_clamp(voiced_probs[i].second);
    track.push_back({g.time(t, audio.sample_rate), frequency, voicing});
  }
  return track;
}

}  // namespace vonel::pitch
