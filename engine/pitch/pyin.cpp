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

// One forward step's best predecessor per target bin j, over the sources whose log transition is
// not the floor (|j - k| < near): for the voiced target (stay from voiced k, switch from unvoiced
// k) and the unvoiced one (switch from voiced k, stay from unvoiced k). Sources are taken in
// increasing k and a strictly greater value replaces, so ties go to the first source in the
// decoder's order. Each source's targets form one run of j, walked in vector lanes.
typedef float f32x4 __attribute__((vector_size(16)));
typedef int32_t i32x4 __attribute__((vector_size(16)));
#if defined(__x86_64__) && defined(__GNUC__)
#define VONEL_PYIN_AVX2 1
typedef float f32x8 __attribute__((vector_size(32)));
typedef int32_t i32x8 __attribute__((vector_size(32)));
#endif

struct StepArrays {
  float* best_v;
  int32_t* arg_v;
  float* best_u;
  int32_t* arg_u;
};

template <class V, class VI>
__attribute__((always_inline)) inline void near_sources(const float* lt_mirror, size_t near,
                                                        size_t n_bins, const float* bvv,
                                                        const float* buv, const float* bvu,
                                                        const float* buu, StepArrays a) {
  constexpr size_t kLanes = sizeof(V) / sizeof(float);
  for (size_t j = 0; j < n_bins; ++j) {
    a.best_v[j] = a.best_u[j] = kNegInf;
    a.arg_v[j] = a.arg_u[j] = 0;
  }
  for (size_t k = 0; k < n_bins; ++k) {
    const size_t j0 = k + 1 >= near ? k + 1 - near : 0;
    const size_t j1 = std::min(n_bins - 1, k + near - 1);
    const float* l = lt_mirror + (j0 + near - 1 - k);  // l[j - j0] = lt(|j - k|)
    const int32_t kv = static_cast<int32_t>(k), ku = static_cast<int32_t>(n_bins + k);
    const float s_vv = bvv[k], s_uv = buv[k], s_vu = bvu[k], s_uu = buu[k];
    size_t j = j0;
    for (; j + kLanes <= j1 + 1; j += kLanes) {
      V lj, bv, bu;
      VI av, au;
      std::memcpy(&lj, l + (j - j0), sizeof lj);
      std::memcpy(&bv, a.best_v + j, sizeof bv);
      std::memcpy(&bu, a.best_u + j, sizeof bu);
      std::memcpy(&av, a.arg_v + j, sizeof av);
      std::memcpy(&au, a.arg_u + j, sizeof au);
      const V v1 = lj + s_vv;
      VI c = v1 > bv;
      bv = c ? v1 : bv;
      av = c ? kv : av;
      const V v2 = lj + s_uv;
      c = v2 > bv;
      bv = c ? v2 : bv;
      av = c ? ku : av;
      const V v3 = lj + s_vu;
      c = v3 > bu;
      bu = c ? v3 : bu;
      au = c ? kv : au;
      const V v4 = lj + s_uu;
      c = v4 > bu;
      bu = c ? v4 : bu;
      au = c ? ku : au;
      std::memcpy(a.best_v + j, &bv, sizeof bv);
      std::memcpy(a.best_u + j, &bu, sizeof bu);
      std::memcpy(a.arg_v + j, &av, sizeof av);
      std::memcpy(a.arg_u + j, &au, sizeof au);
    }
    for (; j <= j1; ++j) {
      const float lj = l[j - j0];
      const float v1 = lj + s_vv, v2 = lj + s_uv, v3 = lj + s_vu, v4 = lj + s_uu;
      if (v1 > a.best_v[j]) a.best_v[j] = v1, a.arg_v[j] = kv;
      if (v2 > a.best_v[j]) a.best_v[j] = v2, a.arg_v[j] = ku;
      if (v3 > a.best_u[j]) a.best_u[j] = v3, a.arg_u[j] = kv;
      if (v4 > a.best_u[j]) a.best_u[j] = v4, a.arg_u[j] = ku;
    }
  }
}

using NearSources = void (*)(const float*, size_t, size_t, const float*, const float*,
                             const float*, const float*, StepArrays);

void near_sources_portable(const float* lt, size_t near, size_t n, const float* bvv,
                           const float* buv, const float* bvu, const float* buu, StepArrays a) {
  near_sources<f32x4, i32x4>(lt, near, n, bvv, buv, bvu, buu, a);
}
#ifdef VONEL_PYIN_AVX2
__attribute__((target("avx2"))) void near_sources_avx2(const float* lt, size_t near, size_t n,
                                                       const float* bvv, const float* buv,
                                                       const float* bvu, const float* buu,
                                                       StepArrays a) {
  near_sources<f32x8, i32x8>(lt, near, n, bvv, buv, bvu, buu, a);
}
#endif

NearSources pick_near_sources() {
#ifdef VONEL_PYIN_AVX2
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx2")) return &near_sources_avx2;
#endif
  return &near_sources_portable;
}
const NearSources best_near_sources = pick_near_sources();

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
    lt_mirror_.resize(2 * near_ - 1);
    for (size_t i = 0; i < lt_mirror_.size(); ++i)
      lt_mirror_[i] = lt[i >= near_ - 1 ? i - (near_ - 1) : near_ - 1 - i];
    for (auto* b : {&bvv_, &buv_, &bvu_, &buu_, &best_v_, &best_u_}) b->resize(v_);
    arg_v_.resize(v_);
    arg_u_.resize(v_);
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
    best_near_sources(lt_mirror_.data(), near_, v, bvv_.data(), buv_.data(), bvu_.data(),
                      buu_.data(), {best_v_.data(), arg_v_.data(), best_u_.data(), arg_u_.data()});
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
  std::vector<float> lt_mirror_;
  std::vector<float> bvv_, buv_, bvu_, buu_, best_v_, best_u_;
  std::vector<int32_t> arg_v_, arg_u_;
  std::vector<Best> prefix_v_, prefix_u_, suffix_v_, suffix_u_;
};

}  // namespace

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
