// Glottal pulse marking: where each run of pulses starts, the period from one pulse to the next
// (how the waveform about a pulse repeats), the crests the pulses lie on, the energy of a period
// that gives each pulse its amplitude, and the polarity whose crests the pulses follow.
#include "clinical/pulses.hpp"

#include <algorithm>
#include <array>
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

// Running sums of the samples and of their squares, so that any stretch's sums cost two
// look-ups (a sample that is no finite number adds nothing to either).
struct RunningSums {
  std::vector<double> values, squares;  // [i]: over the first i samples

  explicit RunningSums(std::span<const float> x) : values(x.size() + 1, 0.0), squares(x.size() + 1, 0.0) {
    for (size_t i = 0; i < x.size(); ++i) {
      const double v = static_cast<double>(x[i]);
      const bool finite = std::isfinite(v);
      values[i + 1] = values[i] + (finite ? v : 0.0);
      squares[i + 1] = squares[i] + (finite ? v * v : 0.0);
    }
  }

  // The sum up to u (in samples) of the running sum s (s(i) over the first i of n samples), each
  // sample standing for the unit span about it and nothing outside the signal, with the end itself
  // blurred over one sample (the mean of that sum over ends from u - 0.5 to u + 0.5), so that the
  // sums move smoothly as an end moves between samples (a hard end let a tone at 220.7 Hz read a
  // shimmer of 0.02 %; blurred, 0.003 %).
  template <typename Sum>
  static double up_to(Sum s, size_t n, double u) {
    const double at = std::clamp(u, -1.0, static_cast<double>(n));
    const double whole = std::floor(at), f = at - whole;
    const auto sample = [&](double k) {
      return k >= 0.0 && k < static_cast<double>(n) ? s(static_cast<size_t>(k) + 1) - s(static_cast<size_t>(k)) : 0.0;
    };
    const double before = whole >= 0.0 ? s(std::min(n, static_cast<size_t>(whole))) : 0.0;
    return before + sample(whole) * (1.0 + 2.0 * f - f * f) / 2.0 + sample(whole + 1.0) * f * f / 2.0;
  }

  // Over the span [a, b) in samples: the samples' share of it that lies in the signal, and the sums
  // of the samples and of their squares in it, each sample counted for its share (as up_to blurs
  // the ends).
  struct Span {
    double length, values, squares;
  };
  Span over(double a, double b) const {
    if (!(b > a)) return {0.0, 0.0, 0.0};
    const size_t n = values.size() - 1;
    const auto index = [](size_t i) { return static_cast<double>(i); };
    const auto of_values = [&](size_t i) { return values[i]; };
    const auto of_squares = [&](size_t i) { return squares[i]; };
    return {up_to(index, n, b) - up_to(index, n, a), up_to(of_values, n, b) - up_to(of_values, n, a),
            up_to(of_squares, n, b) - up_to(of_squares, n, a)};
  }
};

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
  CycleMatch(std::span<const float> x, const RunningSums& sums, size_t T, float threshold)
      : x_(x),
        energy_(sums.squares),
        T_(T),
        threshold_(threshold),
        advance_(static_cast<size_t>(static_cast<float>(T) * 0.7f)),  // >= 1 for T >= 2
        reach_(advance_ + T),
        before_(T / 4),
        width_(std::max<size_t>(1, T * 9 / 10)),
        match_(reach_) {}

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
  // energy_[i]: the sum of the squares of the first i samples (a sample that is no finite number
  // adds nothing here; its products make the correlations it enters no number, read as no match)
  const std::vector<double>& energy_;
  size_t T_;
  float threshold_;
  size_t advance_, reach_, before_, width_;
  std::vector<double> match_;  // by lag; NaN: not read yet
  size_t pulse_ = 0, lead_ = 0;
};

// Frames of the track that the choice of polarity looks at, at most (spread over those that
// repeat).
constexpr size_t kPolarityFrames = 64;

// Whether the pulses follow the signal's positive crests (else its negative ones), chosen from the
// waveform so that the pulses and their amplitudes are the same whatever the recording's polarity.
// A cycle's excitation sets off the crest that leads the cycle: the waveform about a pulse starts a
// quarter period before it, so following the leading crest compares the cycles from their
// excitation on, where the trailing one would compare them from the middle of their ringing, in
// which the last cycle's ringing blurs the instant (an /i/ at 150 Hz reads half its jitter so).
// Each frame of the track that repeats (up to kPolarityFrames of them) takes the largest positive
// and the largest negative sample of one period about its centre: where both rise above the
// threshold, the positive one leads if the negative one follows it within 0.4 of a period, the
// negative one if it follows more than 0.6 of a period later (in between, neither); where one alone
// does, it leads. The sign that leads in more frames, by at least a tenth of them, is chosen; where
// neither does so (crests about half a period apart), the sign of the frames' larger crest in more
// of them, and failing that the sign of the signal's largest sample. A recording has one polarity:
// one choice holds for every run.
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

// Each pulse's amplitude is the root of the energy of one period of the waveform about it, taken
// about that period's own mean: the sum over many samples averages white noise out, where a crest
// read from one sample takes the noise at that sample whole. (With white noise 12 dB below an /a/
// or /i/ at 120 or 200 Hz and a true shimmer of 3 %, crests read shimmer local 1.9-2.7 times the
// truth, these energies 1.05-1.25 times; Praat 1.15-1.63 times.) A period's energy scales with the
// cycle's excitation as its crest does, and reads a lone impulse per period as its height above
// what surrounds it, exactly (the sum of squares about the mean of w samples, scaled by w / (w - 1)).
//
// Where the period is cut decides how much of the last cycle's ringing a period's energy carries,
// so it is cut where the run's cycles carry the least energy: the run's energy by phase of the
// cycle (kPhaseBins bins of each period from pulse to pulse), summed over kQuietBins neighbouring
// bins (an eighth of a period), is least at the phase where the ringing has died down and the next
// excitation has not begun, wherever on the cycle the pulses lie. (Cut a fixed share of a period
// before the pulse instead, a voice whose pulses lie on a crest late in the cycle read a period's
// energy across two excitations: two phonations with noise between them, the second marked on a
// later crest than the first, read a shimmer 0.54 points off that of the first alone, where the
// quietest cut reads at most 0.22 points off.) A period's window runs from that phase of the
// period before the pulse to that phase of the period after it (for a pulse that starts or ends
// a run, the one period it has stands for the missing one; for a lone pulse, T).
constexpr size_t kPhaseBins = 24;
constexpr size_t kQuietBins = 3;

// The sum of the squares about their mean over [a, b) in samples (each sample counted for its
// share of the span), scaled by w / (w - 1) for the span of w samples; 0 over two samples or less.
double energy_about_mean(const RunningSums& sums, double a, double b) {
  const RunningSums::Span s = sums.over(a, b);
  if (!(s.length > 1.0)) return 0.0;
  return std::max(0.0, s.squares - s.values * s.values / s.length) * s.length / (s.length - 1.0);
}

// The phase of the run's cycles (from a pulse, as a share of its period) where they carry the
// least energy, for the run of pulses [first, end) at instants t (samples).
double quietest_phase(const RunningSums& sums, const std::vector<double>& t, size_t first, size_t end) {
  std::array<double, kPhaseBins> energy{}, length{};
  for (size_t k = first; k + 1 < end; ++k) {
    const double step = (t[k + 1] - t[k]) / static_cast<double>(kPhaseBins);
    for (size_t bin = 0; bin < kPhaseBins; ++bin) {
      const double from = t[k] + static_cast<double>(bin) * step;
      const RunningSums::Span s = sums.over(from, from + step);
      energy[bin] += s.squares;
      length[bin] += s.length;
    }
  }
  size_t quietest = 0;
  double least = std::numeric_limits<double>::infinity();
  for (size_t bin = 0; bin < kPhaseBins; ++bin) {
    double e = 0.0;
    for (size_t d = 0; d < kQuietBins; ++d) {
      const size_t c = (bin + kPhaseBins + d - kQuietBins / 2) % kPhaseBins;
      if (length[c] > 0.0) e += energy[c] / length[c];
    }
    if (e < least) {
      least = e;
      quietest = bin;
    }
  }
  return (static_cast<double>(quietest) + 0.5) / static_cast<double>(kPhaseBins);
}

void period_amplitudes(const RunningSums& sums, std::vector<Pulse>& pulses, size_t T, double rate) {
  const size_t N = pulses.size();
  std::vector<double> t(N);
  for (size_t i = 0; i < N; ++i) t[i] = pulses[i].time_seconds * rate;
  double cut = 0.0;  // the run's quietest phase
  for (size_t i = 0; i < N; ++i) {
    if (pulses[i].starts_run) {
      size_t end = i + 1;
      while (end < N && !pulses[end].starts_run) ++end;
      cut = quietest_phase(sums, t, i, end);
    }
    const bool has_before = i > 0 && !pulses[i].starts_run;
    const bool has_after = i + 1 < N && !pulses[i + 1].starts_run;
    const double before = has_before ? t[i] - t[i - 1] : (has_after ? t[i + 1] - t[i] : static_cast<double>(T));
    const double after = has_after ? t[i + 1] - t[i] : before;
    const double e = energy_about_mean(sums, t[i] - (1.0 - cut) * before, t[i] + cut * after);
    pulses[i].amplitude = static_cast<float>(std::sqrt(e));
  }
}

}  // namespace

// (pulses.hpp says how the pulses are marked; the sign of their crests is
// leading_side_is_positive's, each period CycleMatch's, each amplitude period_amplitudes'.)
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
  const RunningSums sums(side);
  CycleMatch cycles(side, sums, T, threshold);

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
      // (the amplitudes, read here from the crests, are those of the periods at the end)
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
  period_amplitudes(sums, pulses, T, rate);
  return pulses;
}

}  // namespace vonel::clinical::detail
