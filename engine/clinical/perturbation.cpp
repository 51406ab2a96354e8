// The reference F0 of the clinical measures, and period and amplitude perturbation (jitter and
// shimmer) measured on glottal pulses one glottal cycle apart, marked only where there is voice.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <span>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "clinical/centred.hpp"
#include "clinical/clinical.hpp"
#include "base/numeric.hpp"
#include "dsp/interpolate.hpp"
#include "dsp/simd.hpp"
#include "error/error.hpp"
#include "pitch/pitch.hpp"

namespace vonel::clinical {

namespace {

constexpr size_t kMinPulses = 7;

struct Pulse {
  double time_seconds;
  float amplitude;
  bool starts_run;  // no glottal period leads up to it from the pulse before
};

EngineError too_few_pulses(size_t n) {
  return EngineError::unreliable(
      "perturbation", fmt::format("only {} glottal pulses detected (need \u2265 {})", n, kMinPulses));
}

EngineError too_few_periods(size_t n) {
  return EngineError::unreliable(
      "perturbation", fmt::format("only {} glottal periods between voice breaks (need \u2265 {})", n,
                                  kMinPulses - 1));
}

// The mono mixdown less its offset and drift (digital silence left at zero), as audio of one channel: a
// silence turned into a constant would read as voiced at the ceiling in the autocorrelation track.
audio::Audio centred_mono(const audio::Audio& audio) {
  return audio::Audio{detail::centred_mono_samples(audio), audio.sample_rate, 1};
}

// The longest and shortest spans that count as a glottal period; a bound that is no positive
// number bounds nothing.
double longest_period(float pitch_floor_hz) {
  return pitch_floor_hz > 0.0f ? 1.0 / static_cast<double>(pitch_floor_hz)
                               : std::numeric_limits<double>::infinity();
}

double shortest_period(float pitch_ceiling_hz) {
  return pitch_ceiling_hz > 0.0f ? 1.0 / static_cast<double>(pitch_ceiling_hz) : 0.0;
}

// Largest magnitude, NaN samples ignored; 0 when there is none.
float peak_magnitude(std::span<const float> x) {
  float peak = 0.0f;
  for (float v : x) {
    const float m = std::fabs(v);
    peak = m > peak ? m : peak;  // a NaN compares false and is passed over
  }
  return peak;
}

// The waveform is read between samples through the Hann-windowed sinc reaching kSincDepth samples
// either side (those inside the signal).
constexpr size_t kSincDepth = 16;

// Where the parabola through (-1, ym), (0, y0), (1, yp) peaks, as an offset from 0, and its
// value there; no offset when the three points make no peak.
struct Vertex {
  double offset;
  double value;
};

Vertex parabola_peak(double ym, double y0, double yp) {
  const dsp::ParabolaVertex<double> v = dsp::parabola_vertex(ym, y0, yp);
  if (!(v.curvature < 0.0)) return {0.0, y0};
  return {v.offset, v.value};
}

// The crest of the waveform about its largest sample i, between samples: a parabola through the
// three samples places it roughly, and a parabola through the band-limited waveform a quarter of
// a sample either side of that places it and gives its height. (The samples alone misread a
// crest's height by a share that changes with where it falls between them.) A crest that the
// samples do not bound, or one that does not read as a finite number, stays on its sample.
Vertex crest(std::span<const float> x, const dsp::WindowedSinc& sinc, size_t i) {
  const double y0 = static_cast<double>(x[i]);
  if (i == 0 || i + 1 >= x.size()) return {0.0, y0};
  const Vertex rough = parabola_peak(static_cast<double>(x[i - 1]), y0, static_cast<double>(x[i + 1]));
  if (!(std::fabs(rough.offset) <= 1.0)) return {0.0, y0};
  constexpr double kStep = 0.25;
  const double at = static_cast<double>(i) + rough.offset;
  const Vertex fine = parabola_peak(sinc.at(x, at - kStep), sinc.at(x, at), sinc.at(x, at + kStep));
  if (!std::isfinite(fine.value)) return {0.0, y0};
  return {rough.offset + fine.offset * kStep, fine.value};
}

// The sum of u[k] v[k] over k < w: sixteen running sums in four vector registers, each lane in
// index order, added in a fixed order at the end (in 64-bit floats).
double dot(const float* u, const float* v, size_t w) {
  using dsp::simd::f32x4;
  using dsp::simd::kLanes;
  f32x4 acc[4] = {};
  size_t k = 0;
  for (; k + 4 * kLanes <= w; k += 4 * kLanes) {
#pragma GCC unroll 4
    for (size_t b = 0; b < 4; ++b)
      acc[b] += dsp::simd::load(u + k + b * kLanes) * dsp::simd::load(v + k + b * kLanes);
  }
  double sum = 0.0;
  for (size_t l = 0; l < kLanes; ++l)
    sum += (static_cast<double>(acc[0][l]) + static_cast<double>(acc[1][l])) +
           (static_cast<double>(acc[2][l]) + static_cast<double>(acc[3][l]));
  for (; k < w; ++k) sum += static_cast<double>(u[k]) * static_cast<double>(v[k]);
  return sum;
}

// The index of the sample of largest magnitude in x[lo, hi), lo < hi: the earliest of equal
// magnitudes, so that the same sample is found in the inverted signal; a NaN never wins (lo when
// every sample is NaN).
size_t largest_magnitude(std::span<const float> x, size_t lo, size_t hi) {
  size_t best_index = lo;
  float best = -1.0f;
  for (size_t i = lo; i < hi; ++i) {
    const float m = std::fabs(x[i]);
    if (m > best) {
      best = m;
      best_index = i;
    }
  }
  return best_index;
}

// The index of the largest sample of x[lo, hi), lo < hi: the earliest of equal maxima; a NaN never
// wins (lo when every sample is NaN).
size_t largest_sample(std::span<const float> x, size_t lo, size_t hi) {
  size_t best_index = lo;
  float best = -std::numeric_limits<float>::infinity();
  for (size_t i = lo; i < hi; ++i) {
    if (x[i] > best) {
      best = x[i];
      best_index = i;
    }
  }
  return best_index;
}

// The highest crest about the largest sample of x[lo, hi), lo < hi, read between samples, and its
// largest sample. Where a formant rings a second crest of nearly the pulse's height, which of the
// two has the larger sample changes with where the cycle falls between samples: of the crests in
// the window whose largest samples come within kNearCrest of the largest, the one that reads
// highest between samples is taken (the earliest of equals).
constexpr float kNearCrest = 0.95f;

struct Highest {
  size_t sample;
  double value;
};

Highest highest_crest(std::span<const float> x, const dsp::WindowedSinc& sinc, size_t lo, size_t hi) {
  const size_t top = largest_sample(x, lo, hi);
  Highest best{top, crest(x, sinc, top).value};
  if (!(x[top] > 0.0f)) return best;
  const float near = kNearCrest * x[top];
  for (size_t i = std::max<size_t>(lo, 1); i < hi && i + 1 < x.size(); ++i) {
    if (i == top || !(x[i] >= near && x[i] > x[i - 1] && x[i] >= x[i + 1])) continue;
    const double v = crest(x, sinc, i).value;
    if (v > best.value || (v == best.value && i < best.sample)) best = {i, v};
  }
  return best;
}

// The least correlation of the waveform about a pulse with the waveform one period on that counts
// as a glottal cycle.
constexpr double kLeastMatch = 0.5;

// The period that follows a pulse, from how the waveform about it repeats. The waveform about a
// pulse runs from a quarter period before it to 0.65 of a period after it: the pulse and the
// ringing it sets off, short of the next pulse even in a period a third shorter than expected. It
// is compared with the waveform one lag later, for the lags of the search window (0.7 T to 1.7 T,
// T the expected period). Each crest above the threshold in the window, and the period expected,
// seed a lag, which climbs to the nearest best-matching one; the best match of them all (or a lag
// about half of it that matches nearly as well), refined between whole lags by a parabola through
// the correlations, is the period. (The largest sample of the window would not
// do: where a formant rings a second crest nearly as high as the pulse's, it jumps from one to the
// other from cycle to cycle.) A period so measured is the same for every cycle of a steady voice
// wherever its cycles fall between samples.
class CycleMatch {
 public:
  CycleMatch(std::span<const float> x, size_t T, float threshold)
      : x_(x),
        T_(T),
        threshold_(threshold),
        advance_(static_cast<size_t>(static_cast<float>(T) * 0.7f)),  // >= 1 for T >= 2
        reach_(advance_ + T),
        before_(T / 4),
        width_(std::max<size_t>(1, T * 9 / 10)),
        match_(reach_),
        energy_(x.size() + 1, 0.0) {
    // Running sums of the squares (a sample that is no finite number adds nothing here; its
    // products make the correlations it enters no number, read as no match).
    for (size_t i = 0; i < x.size(); ++i) {
      const double v = static_cast<double>(x[i]);
      energy_[i + 1] = energy_[i] + (std::isfinite(v) ? v * v : 0.0);
    }
  }

  size_t advance() const { return advance_; }

  // Whether the waveform about the expected next pulse lies inside the signal.
  bool fits(size_t pulse) const { return pulse + T_ + width_ <= x_.size() + std::min(before_, pulse); }

  // The period after the pulse whose largest sample is `pulse`, in samples, given the period
  // expected there (the last one measured, or T); 0 when the search window holds no crest above
  // the threshold (or none whose waveform the signal holds).
  double period_after(size_t pulse, double expected) {
    pulse_ = pulse;
    lead_ = std::min(before_, pulse);
    std::fill(match_.begin(), match_.end(), std::numeric_limits<double>::quiet_NaN());
    const size_t end = std::min(pulse + reach_, x_.size());
    size_t best_lag = 0;
    double best = -std::numeric_limits<double>::infinity();
    const auto seed = [&](size_t lag) {
      lag = climb(lag);
      if (at(lag) > best) {
        best = at(lag);
        best_lag = lag;
      }
    };
    bool crested = false;
    for (size_t i = pulse + advance_; i < end;) {
      if (!(x_[i] > threshold_)) {
        ++i;
        continue;
      }
      size_t top = i;  // the crest of this excursion above the threshold
      for (; i < end && x_[i] > threshold_; ++i)
        if (x_[i] > x_[top]) top = i;
      seed(top - pulse);
      crested = true;
    }
    if (!crested) return 0.0;
    // The expected period seeds a lag too: the next cycle's own crest need not rise above the
    // threshold where an earlier crest in the window does.
    seed(base::round_to<size_t>(expected));
    if (best_lag == 0) return 0.0;
    // Two cycles on, a steady voice repeats as well as one cycle on: where the local period is
    // short of 0.85 T, the window holds both. A lag about half the best one that matches nearly
    // as well is the period.
    if (best_lag / 2 >= advance_) {
      const size_t half = climb(best_lag / 2);
      if (at(half) >= 0.9 * best) {
        best = at(half);
        best_lag = half;
      }
    }
    // A best match at the edge of the search window (or of the signal) is no peak of the
    // correlation, and one whose stretch carries less than a quarter of the energy of the stretch
    // about the pulse is no glottal cycle (a cycle's amplitude does not halve from one to the
    // next): both are what the ringing that outlasts the last cycle of a voice looks like. A
    // waveform that repeats the last cycle no better than kLeastMatch is no glottal cycle either:
    // noise after a phonation (a breath, the room) has crests above the threshold too. Each ends
    // the run.
    if (!(best >= kLeastMatch)) return 0.0;
    const double below = at(best_lag - 1), above = at(best_lag + 1);
    if (!(std::isfinite(below) && std::isfinite(above))) return 0.0;
    if (!holds_a_cycle(best_lag)) return 0.0;
    return static_cast<double>(best_lag) + parabola_peak(below, best, above).offset;
  }

 private:
  // The correlation at one lag (read once per pulse); -inf outside the search window, or where
  // the signal holds less than half the waveform after the lag.
  double at(size_t lag) {
    constexpr double kNone = -std::numeric_limits<double>::infinity();
    if (lag < advance_ || lag >= reach_) return kNone;
    const size_t from = pulse_ - lead_, to = from + lag;
    const size_t w = to < x_.size() ? std::min(width_, x_.size() - to) : 0;
    if (w == 0 || 2 * w < width_) return kNone;
    if (std::isnan(match_[lag])) {
      const double energies = (energy_[from + w] - energy_[from]) * (energy_[to + w] - energy_[to]);
      const double r = energies > 0.0 ? dot(x_.data() + from, x_.data() + to, w) / std::sqrt(energies) : 0.0;
      match_[lag] = std::isfinite(r) ? r : 0.0;  // silence, or a sample that is no finite number
    }
    return match_[lag];
  }

  // Whether the stretch `lag` after the waveform about the pulse carries at least a quarter of the
  // energy of that waveform, the two over the same length: the one that the correlation at that
  // lag compares (near the end of the signal, shorter than the waveform about the pulse).
  bool holds_a_cycle(size_t lag) const {
    const size_t from = pulse_ - lead_, to = from + lag;
    const size_t w = to < x_.size() ? std::min(width_, x_.size() - to) : 0;
    return energy_[to + w] - energy_[to] >= 0.25 * (energy_[from + w] - energy_[from]);
  }

  size_t climb(size_t lag) {
    while (at(lag + 1) > at(lag)) ++lag;
    while (at(lag - 1) > at(lag)) --lag;
    return lag;
  }

  std::span<const float> x_;
  size_t T_;
  float threshold_;
  size_t advance_, reach_, before_, width_;
  std::vector<double> match_;   // by lag; NaN: not read yet
  std::vector<double> energy_;  // energy_[i]: the sum of the squares of the first i samples
  size_t pulse_ = 0, lead_ = 0;
};

// A frame is voiced, for the median, where its voicing (the autocorrelation's peak over the frame's
// energy) reaches kVoicing. Glottal pulses are looked for where it reaches kRepeating: noise reads
// below about 0.15 there (white noise, 16 and 44.1 kHz), a voice well above it, and a strongly
// jittered pulse train (2 %) 0.2 to 0.3, which the tracker leaves unvoiced at kVoicing.
constexpr float kVoicing = 0.45f;
constexpr float kRepeating = 0.25f;
constexpr float kFrameSeconds = 0.03f;

// The F0 track of audio whose offset and drift are already removed, the frames it calls voiced
// (or repeating) and their median F0: the plain autocorrelation tracker, cheap enough to run
// before every measure that is read at the median F0.
class VoicedTrack {
 public:
  VoicedTrack(const audio::Audio& centred, float pitch_floor_hz, float pitch_ceiling_hz)
      : rate_(static_cast<double>(centred.sample_rate)) {
    pitch::PitchParams p;  // the tracker constants keep their fixed values
    p.frame_size_seconds = kFrameSeconds;
    p.hop_size_seconds = 0.01f;
    p.min_freq_hz = pitch_floor_hz;
    p.max_freq_hz = pitch_ceiling_hz;
    p.voicing_threshold = kVoicing;
    frames_ = pitch::autocorrelation(centred, p);
    for (const pitch::PitchFrame& f : frames_) {
      voiced_.push_back(f.voicing >= kVoicing && f.frequency_hz > 0.0f);
      repeats_.push_back(f.voicing >= kRepeating && f.frequency_hz > 0.0f);
    }
  }

  const std::vector<pitch::PitchFrame>& frames() const { return frames_; }
  // Up to `most` of the voiced (or repeating) frames, spread evenly over them: the middle one of
  // each of `most` equal shares, in time order.
  std::vector<const pitch::PitchFrame*> spread_voiced(size_t most) const { return spread(voiced_, most); }
  std::vector<const pitch::PitchFrame*> spread_repeating(size_t most) const { return spread(repeats_, most); }

  // Whether a frame that holds sample i repeats (frames of kFrameSeconds, one hop apart; the first
  // and the last also hold the samples before and after them).
  bool repeats_at(size_t i) const {
    if (frames_.empty()) return false;
    const double t = static_cast<double>(i) / rate_;
    const double t0 = frames_[0].time_seconds;
    const double hop = frames_.size() > 1 ? frames_[1].time_seconds - t0 : 1.0;
    const double reach = 0.5 * static_cast<double>(kFrameSeconds);
    const double first = std::ceil((t - reach - t0) / hop), last = std::floor((t + reach - t0) / hop);
    const size_t top = frames_.size() - 1;
    const size_t a = first <= 0.0 ? 0 : std::min(top, static_cast<size_t>(first));
    const size_t b = last <= 0.0 ? 0 : std::min(top, static_cast<size_t>(last));
    for (size_t k = a; k <= b; ++k)
      if (repeats_[k]) return true;
    return false;
  }

  std::optional<float> median_f0() const {
    std::vector<float> f0;
    for (size_t k = 0; k < frames_.size(); ++k)
      if (voiced_[k]) f0.push_back(frames_[k].frequency_hz);
    if (f0.empty()) return std::nullopt;
    // Only finite positive values are voiced, so the order is total.
    const auto mid = f0.begin() + static_cast<std::ptrdiff_t>(f0.size() / 2);
    std::nth_element(f0.begin(), mid, f0.end());
    return *mid;
  }

 private:
  std::vector<const pitch::PitchFrame*> spread(const std::vector<bool>& kept, size_t most) const {
    std::vector<size_t> all;
    for (size_t k = 0; k < frames_.size(); ++k)
      if (kept[k]) all.push_back(k);
    const size_t m = std::min(most, all.size());
    std::vector<const pitch::PitchFrame*> out;
    for (size_t j = 0; j < m; ++j) out.push_back(&frames_[all[(2 * j + 1) * all.size() / (2 * m)]]);
    return out;
  }

  double rate_;
  std::vector<pitch::PitchFrame> frames_;
  std::vector<bool> voiced_, repeats_;  // by frame: at kVoicing, at kRepeating
};

// The best normalised correlation of the w samples from `from` with the w samples `lag` later,
// over the lags lo .. hi (the lagged stretch's energy carried from one lag to the next).
double best_correlation(std::span<const float> x, size_t from, size_t lo, size_t hi, size_t w) {
  const float* u = x.data() + from;
  const double eu = dot(u, u, w);
  double ev = dot(u + lo, u + lo, w);
  double best = -1.0;
  for (size_t lag = lo; lag <= hi; ++lag) {
    const double energies = eu * ev;
    const double r = energies > 0.0 ? dot(u, u + lag, w) / std::sqrt(energies) : 0.0;
    if (std::isfinite(r)) best = std::max(best, r);
    const double out = static_cast<double>(u[lag]), in = static_cast<double>(u[lag + w]);
    ev = std::max(0.0, ev - out * out + in * in);
  }
  return best;
}

// The plain autocorrelation track favours short lags: on a low voice whose first formant lies on
// one of its harmonics, it reads that harmonic as F0 in most frames (an /ɛ/ at 76 Hz reads
// 533 Hz, so that three pulses are marked per cycle). So the median m is checked against its
// subharmonics m / k down to the floor: in up to kChecked voiced frames spread over the track, how
// well a stretch of one longest period repeats k periods of m on (the best correlation near that
// lag), averaged over the frames. A voice at m repeats about as well one period on as k periods
// on (a jittered one a little less well, pulses alone hardly at all); a voice at m / k repeats
// well only k periods on (0.59 one period on and 0.995 seven periods on, for that /ɛ/). Only
// where some k repeats well (kRepeats) and clearly better than one period on (kGain) is the F0
// m / k, for the least k that repeats within kMargin of the best.
constexpr size_t kChecked = 8;
constexpr size_t kMostSubharmonics = 16;
constexpr double kRepeats = 0.8;
constexpr double kGain = 0.2;
constexpr double kMargin = 0.05;

float checked_against_subharmonics(std::span<const float> x, uint32_t sample_rate, const VoicedTrack& track,
                                   float median, float pitch_floor_hz) {
  const double rate = static_cast<double>(sample_rate);
  const double period = rate / static_cast<double>(median);
  size_t k_top = 1;
  while (k_top < kMostSubharmonics && static_cast<double>(median) / static_cast<double>(k_top + 1) >=
                                          static_cast<double>(pitch_floor_hz))
    ++k_top;
  if (k_top == 1) return median;
  const size_t w = base::round_to<size_t>(period * static_cast<double>(k_top));
  const size_t reach = base::round_to<size_t>(period * static_cast<double>(k_top) + static_cast<double>(k_top)) + 1;
  std::vector<double> score(k_top + 1, 0.0);
  size_t used = 0;
  for (const pitch::PitchFrame* f : track.spread_voiced(kChecked)) {
    const size_t centre = base::round_to<size_t>(f->time_seconds * rate);
    const size_t from = centre > w / 2 ? centre - w / 2 : 0;
    if (from + reach + w > x.size()) continue;
    for (size_t k = 1; k <= k_top; ++k) {
      // the best correlation near k periods on, within k times the half sample by which the
      // track's whole-sample lags may miss the period, and a sample more
      const size_t guess = base::round_to<size_t>(period * static_cast<double>(k));
      const size_t reach_k = k / 2 + 1;
      score[k] += best_correlation(x, from, guess > reach_k ? guess - reach_k : 1, guess + reach_k, w);
    }
    ++used;
  }
  if (used == 0) return median;
  for (double& r : score) r /= static_cast<double>(used);
  const double top = *std::max_element(score.begin() + 1, score.end());
  if (!(top >= kRepeats && top >= score[1] + kGain)) return median;
  size_t k = 2;
  while (score[k] < top - kMargin) ++k;
  return median / static_cast<float>(k);
}

// The median voiced F0 of audio whose offset and drift are already removed, given its track.
std::optional<float> median_f0_of(const audio::Audio& centred, const VoicedTrack& track, float pitch_floor_hz) {
  const std::optional<float> median = track.median_f0();
  if (!median) return median;
  return checked_against_subharmonics(centred.samples, centred.sample_rate, track, *median, pitch_floor_hz);
}

// The indices of the largest and the smallest sample of x[lo, hi), lo < hi: the earliest of equal
// ones, so that the smallest is the largest of the inverted signal; a NaN never wins (lo when
// every sample is NaN).
std::pair<size_t, size_t> extremes(std::span<const float> x, size_t lo, size_t hi) {
  size_t up = lo, down = lo;
  float top = -std::numeric_limits<float>::infinity(), bottom = std::numeric_limits<float>::infinity();
  for (size_t i = lo; i < hi; ++i) {
    if (x[i] > top) {
      top = x[i];
      up = i;
    }
    if (x[i] < bottom) {
      bottom = x[i];
      down = i;
    }
  }
  return {up, down};
}

// Frames of the track that the choice of polarity looks at, at most (spread over those that
// repeat).
constexpr size_t kPolarityFrames = 64;

// Whether the pulses follow the signal's positive crests (else its negative ones), chosen from the
// waveform so that the pulses and their amplitudes are the same whatever the recording's polarity.
// A cycle's excitation sets off the crest that leads the cycle: the waveform about a pulse starts
// a quarter period before it, so following the leading crest compares the cycles from their
// excitation on, where the trailing one would compare them from the middle of their ringing, in
// which the last cycle's ringing blurs the instant (an /i/ at 150 Hz reads half its jitter so).
// Each frame of the track that repeats (up to kPolarityFrames of them) takes the largest positive
// and the largest negative sample of one period about its centre: where both rise above the threshold, the positive one leads if
// the negative one follows it within 0.4 of a period, the negative one if it follows more than 0.6
// of a period later (in between, neither); where one alone does, it leads. The sign that leads in
// more frames, by at least a tenth of them, is chosen; where neither does so (crests about half a
// period apart), the sign of the frames' larger crest in more of them, and failing that the sign
// of the signal's largest sample. A recording has one polarity: one choice holds for every run.
bool leading_side_is_positive(std::span<const float> x, size_t T, float threshold, const VoicedTrack& track,
                              uint32_t sample_rate) {
  const size_t n = x.size(), half = T / 2;
  const double rate = static_cast<double>(sample_rate);
  long leads = 0, larger = 0;
  size_t frames = 0;
  for (const pitch::PitchFrame* f : track.spread_repeating(kPolarityFrames)) {
    const size_t c = base::round_to<size_t>(f->time_seconds * rate);
    if (c < half || c - half + T > n) continue;
    const size_t lo = c - half;
    const auto [up, down] = extremes(x, lo, lo + T);
    const bool p = x[up] > threshold, q = -x[down] > threshold;
    if (!(p || q)) continue;
    ++frames;
    larger += x[up] > -x[down] ? 1 : (x[up] < -x[down] ? -1 : 0);
    if (p && q) {
      const double gap = static_cast<double>((down + T - up) % T) / static_cast<double>(T);
      leads += gap < 0.4 ? 1 : (gap > 0.6 ? -1 : 0);
    } else {
      leads += p ? 1 : -1;
    }
  }
  if (10 * static_cast<size_t>(std::labs(leads)) >= frames && leads != 0) return leads > 0;
  if (larger != 0) return larger > 0;
  return !(x[largest_magnitude(x, 0, n)] < 0.0f);
}

// Glottal pulses, one per cycle, only where there is voice, on the crests of the sign that
// leading_side_is_positive chooses. A run of pulses starts at the largest sample of a window of T
// samples when it rises above 0.2 of the signal's peak magnitude and lies in a frame of the track
// that repeats; after a window without one the next starts half a period later. Each next pulse
// lies one period (CycleMatch) after the last: its instant is the last one's plus the period, and
// its amplitude the waveform's crest, read between samples, about the largest sample within T / 8
// of where the period puts it. Where no glottal cycle follows, the run ends, and the search for a
// new one goes on half a period after that search window's start. Marking stops where the
// waveform about the expected next pulse would run past the end.
std::vector<Pulse> mark_pulses(std::span<const float> x, size_t T, uint32_t sample_rate,
                               const VoicedTrack& track) {
  std::vector<Pulse> pulses;
  const size_t n = x.size();
  if (T < 2 || n < T) return pulses;
  const float peak = peak_magnitude(x);
  if (!(peak > 0.0f)) return pulses;
  const float threshold = 0.2f * peak;
  const size_t half = T / 2;
  const size_t nudge = std::max<size_t>(1, T / 8);
  const double rate = static_cast<double>(sample_rate);
  std::vector<float> inverted;
  if (!leading_side_is_positive(x, T, threshold, track, sample_rate)) {
    inverted.resize(n);
    for (size_t i = 0; i < n; ++i) inverted[i] = -x[i];
  }
  const std::span<const float> side = inverted.empty() ? x : std::span<const float>(inverted);
  const dsp::WindowedSinc sinc(kSincDepth);
  CycleMatch cycles(side, T, threshold);

  size_t start = 0;
  bool following = false;  // whether the last pulse starts a period to measure
  size_t at = 0;           // the last pulse's largest sample
  double time = 0.0;       // and its instant, in samples
  double expected = 0.0;   // the period expected after it
  while (true) {
    if (!following) {
      if (start + T > n) break;
      at = largest_sample(side, start, start + T);
      if (!(side[at] > threshold) || !track.repeats_at(at)) {
        start += half;
        continue;
      }
      const Vertex c = crest(side, sinc, at);
      time = static_cast<double>(at) + c.offset;
      pulses.push_back({time / rate, static_cast<float>(c.value), true});
      following = true;
      expected = static_cast<double>(T);
      continue;
    }
    if (!cycles.fits(at)) break;
    const double period = cycles.period_after(at, expected);
    if (period == 0.0) {
      start = at + cycles.advance() + half;
      following = false;
      continue;
    }
    time += period;
    expected = period;
    // The guess lies at least 0.7 T on (half a sample short of it at most) and inside the signal,
    // which holds at least half the waveform after it; the pulse lies after the last one (at T = 2
    // the guess may be the next sample, and T / 8 reaches back to the last pulse).
    const size_t guess = std::min(base::round_to<size_t>(static_cast<double>(at) + period), n - 1);
    const Highest h = highest_crest(side, sinc, std::max(guess - nudge, at + 1), std::min(n, guess + nudge + 1));
    at = h.sample;
    pulses.push_back({time / rate, static_cast<float>(h.value), false});
  }
  return pulses;
}

// A voice break is not a glottal period: the span up to a pulse that starts a run (where the
// marking lost the cycle), and a span longer than the floor's period or shorter than the
// ceiling's, add no term to any average, and no window of values reaching across one is compared.
// runs[i] counts the measured periods in a row that end with period i (0 for a break), so a window
// of w consecutive periods ending at i lies within one stretch of voicing when runs[i] >= w.
std::vector<size_t> measured_runs(const std::vector<Pulse>& pulses, const std::vector<double>& periods,
                                  double shortest, double longest) {
  std::vector<size_t> runs(periods.size());
  size_t run = 0;
  for (size_t i = 0; i < periods.size(); ++i) {
    const double p = periods[i];
    run = (pulses[i + 1].starts_run || p > longest || p < shortest) ? 0 : run + 1;
    runs[i] = run;
  }
  return runs;
}

// The runs of measured periods (as measured_runs counts them) whose two pulses' amplitudes lie
// within a factor kLargestAmplitudeJump of each other, for the amplitude measures. From one cycle
// to the next a voice's amplitude changes by less; while the tract rings up from silence, its first
// cycles' amplitudes grow by more, which is no shimmer of the voice. A period between two such
// pulses is a break for the shimmers alone.
constexpr double kLargestAmplitudeJump = 1.6;

std::vector<size_t> without_amplitude_jumps(const std::vector<size_t>& runs, const std::vector<double>& amplitudes) {
  std::vector<size_t> kept(runs.size());
  size_t run = 0;
  for (size_t i = 0; i < runs.size(); ++i) {
    const double a = amplitudes[i], b = amplitudes[i + 1];
    const bool jump = a > 0.0 && b > 0.0 && std::max(a, b) > kLargestAmplitudeJump * std::min(a, b);
    run = (runs[i] == 0 || jump) ? 0 : run + 1;
    kept[i] = run;
  }
  return kept;
}

// The window of `width` values ending at value i spans `width - span_offset` periods ending at
// period i - span_offset: the periods themselves (offset 0) or the periods between pulses, whose
// amplitudes are one more than their periods (offset 1).
struct Windows {
  const std::vector<size_t>& runs;
  size_t span_offset;

  bool whole(size_t last, size_t width) const {
    const size_t spanned = width - span_offset;
    if (spanned == 0) return true;
    return runs[last - span_offset] >= spanned;
  }
};

// Mean of the values that lie in at least one measured period (every value when there is no break),
// and their count when `count` is given.
double mean_of_measured(const std::vector<double>& x, const Windows& w, size_t* count = nullptr) {
  double s = 0.0;
  size_t n = 0;
  for (size_t i = 0; i < x.size(); ++i) {
    const bool in_period = w.span_offset == 0
                               ? w.whole(i, 1)
                               : ((i > 0 && w.whole(i, 2)) || (i + 1 < x.size() && w.whole(i + 1, 2)));
    if (!in_period) continue;
    s += x[i];
    ++n;
  }
  if (count) *count = n;
  return n == 0 ? 0.0 : s / static_cast<double>(n);
}

// Mean absolute difference of successive values (0 without a pair).
double mean_abs_successive(const std::vector<double>& x, const Windows& w) {
  double s = 0.0;
  size_t n = 0;
  for (size_t i = 1; i < x.size(); ++i) {
    if (!w.whole(i, 2)) continue;
    s += std::fabs(x[i] - x[i - 1]);
    ++n;
  }
  return n == 0 ? 0.0 : s / static_cast<double>(n);
}

// Mean absolute deviation of each value from the average of the 3 values centred on it.
double mean_abs_from_avg3(const std::vector<double>& x, const Windows& w) {
  double s = 0.0;
  size_t n = 0;
  for (size_t i = 1; i + 1 < x.size(); ++i) {
    if (!w.whole(i + 1, 3)) continue;
    const double avg = ((x[i - 1] + x[i]) + x[i + 1]) / 3.0;
    s += std::fabs(x[i] - avg);
    ++n;
  }
  return n == 0 ? 0.0 : s / static_cast<double>(n);
}

// The same over 5 values.
double mean_abs_from_avg5(const std::vector<double>& x, const Windows& w) {
  double s = 0.0;
  size_t n = 0;
  for (size_t i = 2; i + 2 < x.size(); ++i) {
    if (!w.whole(i + 2, 5)) continue;
    const double avg = ((((x[i - 2] + x[i - 1]) + x[i]) + x[i + 1]) + x[i + 2]) / 5.0;
    s += std::fabs(x[i] - avg);
    ++n;
  }
  return n == 0 ? 0.0 : s / static_cast<double>(n);
}

}  // namespace

// An offset, or a drift of it, is no part of the voice: the track sees the waveform about its own
// zero line (with the offset, every lag correlates and the shortest one wins).
std::optional<float> median_voiced_f0(const audio::Audio& audio, float pitch_floor_hz,
                                      float pitch_ceiling_hz) {
  const audio::Audio centred = centred_mono(audio);
  return median_f0_of(centred, VoicedTrack(centred, pitch_floor_hz, pitch_ceiling_hz), pitch_floor_hz);
}

PerturbationReport perturbation(const audio::Audio& audio, const PerturbationParams& params) {
  // The pulse threshold, like the median F0, is measured from the waveform's own zero line.
  const audio::Audio centred = centred_mono(audio);
  const std::span<const float> x = centred.samples;
  const VoicedTrack track(centred, params.pitch_floor_hz, params.pitch_ceiling_hz);
  const std::optional<float> f0 = median_f0_of(centred, track, params.pitch_floor_hz);
  if (!f0) throw EngineError::unreliable("perturbation", "no voiced f0 detected");

  const size_t T = base::round_to<size_t>(static_cast<float>(audio.sample_rate) / *f0);
  const std::vector<Pulse> pulses = mark_pulses(x, T, audio.sample_rate, track);
  const size_t N = pulses.size();
  if (N < kMinPulses) throw too_few_pulses(N);

  std::vector<double> P(N - 1), A(N);
  for (size_t i = 0; i + 1 < N; ++i) P[i] = pulses[i + 1].time_seconds - pulses[i].time_seconds;
  for (size_t i = 0; i < N; ++i) A[i] = static_cast<double>(pulses[i].amplitude);
  const std::vector<size_t> runs = measured_runs(pulses, P, shortest_period(params.pitch_ceiling_hz),
                                                 longest_period(params.pitch_floor_hz));
  const std::vector<size_t> amplitude_runs = without_amplitude_jumps(runs, A);
  const Windows of_periods{runs, 0};
  const Windows of_pulses{amplitude_runs, 1};
  size_t n_p = 0;
  const double meanP = mean_of_measured(P, of_periods, &n_p);
  const double meanA = mean_of_measured(A, of_pulses);
  if (n_p + 1 < kMinPulses) throw too_few_periods(n_p);

  double db_sum = 0.0;
  size_t db_pairs = 0;
  for (size_t i = 1; i < N; ++i) {
    if (!of_pulses.whole(i, 2)) continue;
    ++db_pairs;
    if (A[i] > 0.0 && A[i - 1] > 0.0) db_sum += std::fabs(20.0 * std::log10(A[i] / A[i - 1]));
  }

  double squares = 0.0;
  for (size_t i = 0; i < P.size(); ++i)
    if (of_periods.whole(i, 1)) squares += (P[i] - meanP) * (P[i] - meanP);

  PerturbationReport r;
  r.n_periods = n_p;
  r.period_std_s = n_p < 2 ? 0.0 : std::sqrt(squares / static_cast<double>(n_p - 1));
  r.jitter_local = static_cast<float>(mean_abs_successive(P, of_periods) / meanP);
  r.jitter_rap = static_cast<float>(mean_abs_from_avg3(P, of_periods) / meanP);
  r.jitter_ppq5 = static_cast<float>(mean_abs_from_avg5(P, of_periods) / meanP);
  r.shimmer_local = static_cast<float>(mean_abs_successive(A, of_pulses) / meanA);
  r.shimmer_local_db = static_cast<float>(db_sum / static_cast<double>(db_pairs));
  r.shimmer_apq3 = static_cast<float>(mean_abs_from_avg3(A, of_pulses) / meanA);
  r.shimmer_apq5 = static_cast<float>(mean_abs_from_avg5(A, of_pulses) / meanA);
  return r;
}

}  // namespace vonel::clinical
