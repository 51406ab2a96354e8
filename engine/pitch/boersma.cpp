// The multi-candidate autocorrelation tracker: every local maximum of the window-corrected
// autocorrelation is a voiced candidate, each frame has one unvoiced candidate whose strength
// grows as the frame gets quieter than the loudest part of the recording, and a least-cost path
// through all frames picks one candidate per frame. Choosing per path rather than per frame keeps
// the tracker from latching onto subharmonics and from isolated octave errors.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include "base/numeric.hpp"
#include "pitch/internal.hpp"

namespace vonel::pitch {

namespace {

constexpr float kEps = 0x1p-23f;  // the 32-bit float epsilon
constexpr float kInf = std::numeric_limits<float>::infinity();

struct Candidate {
  float frequency_hz;  // 0 for the unvoiced candidate
  float strength;
  bool voiced;
};

// IEEE total order as a signed integer key (-NaN < -inf < ... < -0 < +0 < ... < +inf < +NaN).
int32_t total_order_key(float v) {
  const int32_t bits = std::bit_cast<int32_t>(v);
  return bits ^ static_cast<int32_t>(static_cast<uint32_t>(bits >> 31) >> 1);
}

// rho[lag] = ry[lag] / rw[lag] for lag0 <= lag <= top, and 0 where |rw[lag]| < 1e-12: four lags
// at a time, every quotient as one lag alone would give it (those of the lags set to 0 are formed
// and dropped). rho has room for a vector past top.
void normalise(const float* ry, const float* rw, size_t lag0, size_t top, float* rho) {
  using detail::f32x4;
  using detail::i32x4;
  size_t lag = lag0;
  for (; lag + 4 <= top + 1; lag += 4) {
    f32x4 a, b;
    std::memcpy(&a, ry + lag, sizeof a);
    std::memcpy(&b, rw + lag, sizeof b);
    const i32x4 tiny = (f32x4)((i32x4)b & 0x7fffffff) < 1e-12f;
    const f32x4 q = (f32x4)((i32x4)(a / b) & ~tiny);
    std::memcpy(rho + lag, &q, sizeof q);
  }
  for (; lag <= top; ++lag) rho[lag] = std::fabs(rw[lag]) < 1e-12f ? 0.0f : ry[lag] / rw[lag];
}

// Bit i set where rho[i] is a local maximum: rho[i - 1] < rho[i] and rho[i] >= rho[i + 1], i < 4.
unsigned local_maxima(const float* rho) {
  using detail::f32x4;
  using detail::i32x4;
  f32x4 a, b, c;
  std::memcpy(&a, rho - 1, sizeof a);
  std::memcpy(&b, rho, sizeof b);
  std::memcpy(&c, rho + 1, sizeof c);
  const i32x4 m = (a < b) & (b >= c);
  return (m[0] & 1u) | (m[1] & 2u) | (m[2] & 4u) | (m[3] & 8u);
}

// The lanes i < 4 with i < n.
unsigned lanes_below(size_t n) { return n >= 4 ? 0xfu : (1u << n) - 1u; }

// The voiced candidates of one frame, strongest first (ties keep lag order), at most `capacity`:
// a bounded stable insertion, since the lists are short and the frame loop must not allocate.
class CandidateList {
 public:
  explicit CandidateList(size_t capacity) : capacity_(capacity) { items_.reserve(capacity + 1); }
  void clear() { items_.clear(); }
  void offer(const Candidate& c) {
    if (capacity_ == 0) return;
    const int32_t key = total_order_key(c.strength);
    size_t pos = items_.size();
    while (pos > 0 && total_order_key(items_[pos - 1].strength) < key) --pos;
    if (pos >= capacity_) return;
    if (items_.size() == capacity_) items_.pop_back();
    items_.insert(items_.begin() + static_cast<std::ptrdiff_t>(pos), c);
  }
  const std::vector<Candidate>& items() const { return items_; }

 private:
  size_t capacity_;
  std::vector<Candidate> items_;
};

}  // namespace

std::vector<PitchFrame> boersma(const audio::Audio& audio, const PitchParams& p) {
  const detail::MonoSignal mono(audio);
  const std::span<const float> x = mono.view();
  const float sr = static_cast<float>(audio.sample_rate);
  // At least three periods of the lowest frequency.
  const size_t len =
      detail::samples_of(base::nan_max(p.frame_size_seconds, 3.0f / p.min_freq_hz) * sr);
  const detail::FrameGrid g = detail::frame_grid(x.size(), sr, p, len);
  std::vector<PitchFrame> track;
  if (g.n_frames == 0) return track;

  const float global_peak = std::max(dsp::peak_magnitude(x), kEps);
  const float silence = base::nan_max(p.silence_threshold, kEps);
  // Lags are read `sub` points apart (below a 14 kHz rate) and counted in those steps here.
  const size_t sub = detail::lag_subdivisions(sr);
  const float steps = static_cast<float>(sub);
  detail::WindowedAutocorr wac(len, g.lag_max, sub);
  const std::vector<float>& rw = wac.window();
  const size_t lag_min = sub * g.lag_min;
  const size_t top = std::min(sub * g.lag_max, rw.size() - 1);
  const bool octave_bonus = p.min_freq_hz > 0.0f;

  // Candidates of all frames, frame after frame; frame t owns [offset[t], offset[t + 1]).
  std::vector<Candidate> cands;
  std::vector<size_t> offset;
  cands.reserve(g.n_frames * std::min<size_t>(p.max_candidates + 1, 8));
  offset.reserve(g.n_frames + 1);
  offset.push_back(0);

  // rho[lag] for lag_min <= lag <= top, with room for a vector past the end.
  std::vector<float> rho(sub * g.lag_max + 1 + 4);
  CandidateList voiced(p.max_candidates);
  const std::vector<double> sums = detail::frame_sums(x, g);

  for (size_t k = 0; k < g.n_frames; ++k) {
    const float* f = x.data() + g.start(k);
    const float intensity = dsp::peak_magnitude({f, len}) / global_peak;
    const float* ry = wac.run(f, sums[k]);

    voiced.clear();
    const float e = ry[0] / rw[0];
    if (wac.usable() && !(e <= 0.0f) && lag_min + 2 <= top) {
      normalise(ry, rw.data(), lag_min, top, rho.data());
      // Every local maximum strictly inside the range, in lag order; the test runs four lags at
      // a time and the few lags that pass are taken one by one.
      for (size_t lag0 = lag_min + 1; lag0 + 1 <= top; lag0 += 4) {
        const unsigned peaks = local_maxima(rho.data() + lag0) & lanes_below(top - lag0);
        for (unsigned i = 0; i < 4; ++i) {
          if (!(peaks >> i & 1u)) continue;
          const size_t lag = lag0 + i;
          const float a = rho[lag - 1], b = rho[lag], c = rho[lag + 1];
          const detail::RefinedPeak refined = detail::refine_peak(a, b, c, lag);
          const float frequency = sr / std::max(refined.lag / steps, kEps);
          const float r = base::clamp(refined.peak / e, 0.0f, 1.0f);
          const float strength = octave_bonus && frequency > 0.0f
                                     ? r + p.octave_cost * std::log2(frequency / p.min_freq_hz)
                                     : r;
          voiced.offer({frequency, strength, true});
        }
      }
    }
    cands.insert(cands.end(), voiced.items().begin(), voiced.items().end());
    const float vt = p.voicing_threshold;
    const float unvoiced = vt + std::max(0.0f, 2.0f - intensity / silence / (1.0f + vt));
    cands.push_back({0.0f, unvoiced, false});
    offset.push_back(cands.size());
  }

  // Least-cost path: cost[i] is the cheapest path ending in candidate i, back[i] its predecessor
  // (an index within the previous frame).
  // Transitions are never negative when both costs are not: then a predecessor whose cost alone
  // reaches the best total found so far cannot beat it (a tie keeps the earlier one anyway).
  const bool jumps_only_add = p.octave_jump_cost >= 0.0f && p.voiced_unvoiced_cost >= 0.0f;
  std::vector<float> cost(cands.size());
  std::vector<uint32_t> back(cands.size(), 0);
  for (size_t i = offset[0]; i < offset[1]; ++i) cost[i] = -cands[i].strength;
  for (size_t t = 1; t < g.n_frames; ++t) {
    const size_t prev0 = offset[t - 1], prev1 = offset[t];
    for (size_t j = offset[t]; j < offset[t + 1]; ++j) {
      const Candidate& cj = cands[j];
      const float fj = std::max(cj.frequency_hz, kEps);
      float best = kInf;
      uint32_t arg = 0;
      for (size_t i = prev0; i < prev1; ++i) {
        if (!std::isfinite(cost[i])) continue;
        // With no transition at all this path is already no cheaper than the best: a
        // non-negative transition only adds (rounding is monotone), so skip its logarithm.
        if (jumps_only_add && (cost[i] - cj.strength) >= best) continue;
        const Candidate& ci = cands[i];
        float transition = 0.0f;
        if (ci.voiced && cj.voiced)
          transition =
              p.octave_jump_cost * std::fabs(std::log2(std::max(ci.frequency_hz, kEps) / fj));
        else if (ci.voiced != cj.voiced)
          transition = p.voiced_unvoiced_cost;
        const float total = (cost[i] + transition) - cj.strength;
        if (total < best) {
          best = total;
          arg = static_cast<uint32_t>(i - prev0);
        }
      }
      cost[j] = best;
      back[j] = arg;
    }
  }

  std::vector<size_t> choice(g.n_frames);
  {
    const size_t last = g.n_frames - 1;
    float best = kInf;
    size_t arg = 0;
    for (size_t j = offset[last]; j < offset[last + 1]; ++j)
      if (cost[j] < best) {
        best = cost[j];
        arg = j - offset[last];
      }
    choice[last] = arg;
    for (size_t t = last; t > 0; --t) choice[t - 1] = back[offset[t] + choice[t]];
  }

  track.reserve(g.n_frames);
  for (size_t t = 0; t < g.n_frames; ++t) {
    const Candidate& c = cands[offset[t] + choice[t]];
    PitchFrame frame{g.time(t, audio.sample_rate), 0.0f, 0.0f};
    if (c.voiced) {
      frame.frequency_hz = c.frequency_hz;
      frame.voicing = base::clamp(c.strength, 0.0f, 1.0f);
    } else {
      // Report the frame's strongest voiced candidate (the last of equals) as its frequency.
      const Candidate* strongest = nullptr;
      for (size_t i = offset[t]; i + 1 < offset[t + 1]; ++i)
        if (!strongest ||
            total_order_key(cands[i].strength) >= total_order_key(strongest->strength))
          strongest = &cands[i];
      if (strongest) frame.frequency_hz = strongest->frequency_hz;
    }
    track.push_back(frame);
  }
  return track;
}

}  // namespace vonel::pitch
