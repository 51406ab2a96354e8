// Glottal pulse marking: where each run of pulses starts, the period from one pulse to the next
// (how the waveform about a pulse repeats), the crest that gives each pulse its amplitude, and
// the polarity whose crests the pulses follow.
#include "clinical/pulses.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "base/numeric.hpp"
#include "dsp/extrema.hpp"
#include "dsp/interpolate.hpp"
#include "dsp/simd.hpp"

namespace vonel::clinical::detail {

namespace {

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
  const size_t top = dsp::largest_sample(x, lo, hi);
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

// What a lag's match loses for straying from the period expected, per expected period of stray.
// In a rough voice (jitter 5 %, aspiration noise 7 dB below it) the cycle one formant cycle
// before or after the right one can match about as well as it (an /a/'s 850 Hz F1: a fifth of a
// 200 Hz period away), and taking it moves the pulses to another crest of the cycle: two periods
// off by a fifth each, which read jitter 1.3-1.7 times what the voice has. A cost of 1 (a jitter
// of 5 % costs 0.05, the formant's stray 0.2) keeps the pulses on their crest (1.0-1.14 times) and
// changes nothing in a voice whose right cycle matches clearly best.
constexpr double kStrayCost = 1.0;

// The period that follows a pulse, from how the waveform about it repeats. The waveform about a
// pulse runs from a quarter period before it to 0.65 of a period after it: the pulse and the
// ringing it sets off, short of the next pulse even in a period a third shorter than expected. It
// is compared with the waveform one lag later, for the lags of the search window (0.7 T to 1.7 T,
// T the expected period). Each crest above the threshold in the window, and the period expected,
// seed a lag, which climbs to the nearest best-matching one; the best match of them all, less
// what it loses for straying from the period expected (kStrayCost), or a lag about half of it that
// matches nearly as well, refined between whole lags by a parabola through the correlations, is
// the period. (The largest sample of the window would not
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
    double best = -std::numeric_limits<double>::infinity(), best_score = best;
    const double cost = kStrayCost / static_cast<double>(T_);
    const auto seed = [&](size_t lag) {
      lag = climb(lag);
      const double score = at(lag) - cost * std::fabs(static_cast<double>(lag) - expected);
      if (score > best_score) {
        best_score = score;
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
      const double r = energies > 0.0 ? dsp::simd::dot(x_.data() + from, x_.data() + to, w) / std::sqrt(energies) : 0.0;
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
    const auto [up, down] = dsp::extremes(x, lo, lo + T);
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
  return !(x[dsp::largest_magnitude(x, 0, n)] < 0.0f);
}

// Whether a crest was flattened by clipping: an overdriven recorder holds every crest that
// would rise above its limit at that limit, so that the crest's largest sample and its neighbours
// read one value (kClipRun samples in a row within kClipTolerance of the peak magnitude of each
// other; the offset's line, removed from the waveform, moves neighbours apart by far less). A
// crest of a voice is never that flat: a 75 Hz sine sampled at 48 kHz drops by 4e-5 of its height
// one sample from its top.
constexpr size_t kClipRun = 3;
constexpr float kClipTolerance = 1e-6f;

bool flattened(std::span<const float> x, size_t i, float peak) {
  const float tolerance = kClipTolerance * peak;
  const auto level = [&](size_t k) { return std::fabs(x[k] - x[i]) <= tolerance; };
  size_t run = 1;
  for (size_t k = i; k > 0 && run < kClipRun && level(k - 1); --k) ++run;
  for (size_t k = i + 1; k < x.size() && run < kClipRun && level(k); ++k) ++run;
  return run >= kClipRun;
}

}  // namespace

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
  const float peak = dsp::peak_magnitude(x);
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
      at = dsp::largest_sample(side, start, start + T);
      if (!(side[at] > threshold) || !track.repeats_at(at)) {
        start += half;
        continue;
      }
      const Vertex c = crest(side, sinc, at);
      time = static_cast<double>(at) + c.offset;
      pulses.push_back({time / rate, static_cast<float>(c.value), true, flattened(side, at, peak)});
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
    pulses.push_back({time / rate, static_cast<float>(h.value), false, flattened(side, at, peak)});
  }
  return pulses;
}

}  // namespace vonel::clinical::detail
