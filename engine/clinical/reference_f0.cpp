// The reference F0 of the clinical measures: the median voiced F0 of the plain autocorrelation
// track, checked against its subharmonics.
#include "clinical/reference_f0.hpp"

#include <algorithm>
#include <cmath>
#include <span>

#include "base/numeric.hpp"
#include "clinical/centred.hpp"
#include "clinical/clinical.hpp"
#include "dsp/simd.hpp"

namespace vonel::clinical {

namespace detail {

namespace {

// The middle value (the upper middle one of an even count) of values that are finite, so that
// their order is total; the values are reordered.
float upper_median(std::vector<float>& values) {
  const auto mid = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
  std::nth_element(values.begin(), mid, values.end());
  return *mid;
}

}  // namespace

audio::Audio centred_mono(const audio::Audio& audio) {
  return audio::Audio{centred_mono_samples(audio), audio.sample_rate, 1};
}

VoicedTrack::VoicedTrack(const audio::Audio& centred, float pitch_floor_hz, float pitch_ceiling_hz)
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

bool VoicedTrack::repeats_at(size_t i) const {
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

std::optional<float> VoicedTrack::median_f0() const {
  std::vector<float> f0;
  for (size_t k = 0; k < frames_.size(); ++k)
    if (voiced_[k]) f0.push_back(frames_[k].frequency_hz);
  if (f0.empty()) return std::nullopt;
  return upper_median(f0);  // only finite positive values are voiced
}

std::vector<const pitch::PitchFrame*> VoicedTrack::spread(const std::vector<bool>& kept, size_t most) const {
  std::vector<size_t> all;
  for (size_t k = 0; k < frames_.size(); ++k)
    if (kept[k]) all.push_back(k);
  const size_t m = std::min(most, all.size());
  std::vector<const pitch::PitchFrame*> out;
  for (size_t j = 0; j < m; ++j) out.push_back(&frames_[all[(2 * j + 1) * all.size() / (2 * m)]]);
  return out;
}

namespace {

// The best normalised correlation of the w samples from `from` with the w samples `lag` later,
// over the lags lo .. hi (the lagged stretch's energy carried from one lag to the next).
double best_correlation(std::span<const float> x, size_t from, size_t lo, size_t hi, size_t w) {
  const float* u = x.data() + from;
  const double eu = dsp::simd::dot(u, u, w);
  double ev = dsp::simd::dot(u + lo, u + lo, w);
  double best = -1.0;
  for (size_t lag = lo; lag <= hi; ++lag) {
    const double energies = eu * ev;
    const double r = energies > 0.0 ? dsp::simd::dot(u, u + lag, w) / std::sqrt(energies) : 0.0;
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

// The track may also read a lag at which the waveform repeats that is no period of the voice at
// all, nor a multiple of one: aspiration noise rung by a high first formant (an /a/ at 850 Hz)
// repeats about two of that formant's cycles on, and a rough /a/ (jitter 5 %, shimmer 15 %,
// aspiration 7 dB below the voice) at 80, 120 or 200 Hz reads about 410 Hz in half its frames or
// more, so that pulses were marked two or three to a cycle. Nor does its waveform tell the period
// apart: a jitter of 5 % moves each cycle by a third of a cycle of that formant, which then
// correlates no better one glottal period on (0.55-0.75) than at the false lag (0.5-0.55). Its
// energy does: each glottal cycle is a burst of it, and the formant's ringing within a burst does
// not repeat in its envelope. So the envelope (the squared waveform averaged over kEnvelopeSeconds,
// a millisecond, which smooths a formant's cycles away but not a glottal cycle's burst) is
// correlated, about its own mean, over a stretch of one longest period in the same frames as the
// subharmonics: where it repeats at the median's period (within kJitterReach of it, for a cycle's
// own period strays), by kEnvelopeRepeats or more (a voice reads 0.5-0.99 there, the false lag
// -0.4 to 0.04), the median stands, as it does where the waveform itself repeats there by
// kRepeats (a tone's envelope, all but flat, repeats at half its period and at every multiple of
// that, and tells nothing). Otherwise, where some lag between the ceiling's period and
// the floor's repeats by kEnvelopeGain better, the F0 is read at the shortest lag that repeats
// within kMargin of the best: at the peak of the envelope's correlation that it lies below, or the
// median of the track's voiced frames that lie within kNearF0 of it (the track reads a rough
// voice's own F0 in a share of its frames, to a finer step).
constexpr double kEnvelopeSeconds = 0.001;
constexpr double kJitterReach = 0.03;
constexpr double kEnvelopeRepeats = 0.3;
constexpr double kEnvelopeGain = 0.3;
constexpr double kNearF0 = 0.1;

// The envelope of x[from, to) (the squared samples averaged over a centred box of `box` samples),
// as floats, and the correlations of its stretches of w values from the start with the stretches
// `lag` later about their own means.
class Envelope {
 public:
  Envelope(std::span<const float> x, size_t from, size_t to, size_t box) : e_(to - from), sums_(to - from + 1, 0.0) {
    const size_t half = box / 2, lo = from > half ? from - half : 0, hi = std::min(x.size(), to + half);
    std::vector<double> prefix(hi - lo + 1, 0.0);  // running sums of the squares from lo
    for (size_t i = lo; i < hi; ++i) {
      const double v = static_cast<double>(x[i]);
      prefix[i - lo + 1] = prefix[i - lo] + (std::isfinite(v) ? v * v : 0.0);
    }
    for (size_t i = from; i < to; ++i) {
      const size_t a = std::max(lo, i > half ? i - half : 0), b = std::min(hi, i + half + 1);
      e_[i - from] = static_cast<float>((prefix[b - lo] - prefix[a - lo]) / static_cast<double>(b - a));
    }
    squares_.assign(e_.size() + 1, 0.0);
    for (size_t i = 0; i < e_.size(); ++i) {
      const double v = static_cast<double>(e_[i]);
      sums_[i + 1] = sums_[i] + v;
      squares_[i + 1] = squares_[i] + v * v;
    }
  }

  // The correlation of values [0, w) with values [lag, lag + w), each about its own mean (0 where
  // either is constant).
  double at(size_t lag, size_t w) const {
    const double n = static_cast<double>(w);
    const double su = sums_[w], sv = sums_[lag + w] - sums_[lag];
    const double uu = squares_[w] - su * su / n, vv = squares_[lag + w] - squares_[lag] - sv * sv / n;
    const double uv = dsp::simd::dot(e_.data(), e_.data() + lag, w) - su * sv / n;
    const double r = uu > 0.0 && vv > 0.0 ? uv / std::sqrt(uu * vv) : 0.0;
    return std::isfinite(r) ? std::clamp(r, -1.0, 1.0) : 0.0;
  }

 private:
  std::vector<float> e_;
  std::vector<double> sums_, squares_;  // running sums of the values and of their squares
};

float checked_against_its_envelope(std::span<const float> x, uint32_t sample_rate, const VoicedTrack& track,
                                   float median, float pitch_floor_hz, float pitch_ceiling_hz) {
  if (!(pitch_floor_hz > 0.0f && pitch_ceiling_hz > pitch_floor_hz)) return median;
  const double rate = static_cast<double>(sample_rate);
  const size_t lo = std::max<size_t>(2, static_cast<size_t>(rate / static_cast<double>(pitch_ceiling_hz)));
  const size_t hi = base::round_to<size_t>(std::ceil(rate / static_cast<double>(pitch_floor_hz)));
  const size_t w = base::round_to<size_t>(rate / static_cast<double>(pitch_floor_hz));
  const size_t box = std::max<size_t>(1, base::round_to<size_t>(kEnvelopeSeconds * rate));
  if (!(lo < hi) || w < 2) return median;
  const auto reach_of = [](size_t lag) { return static_cast<size_t>(kJitterReach * static_cast<double>(lag)) + 1; };
  std::vector<size_t> starts;
  for (const pitch::PitchFrame* f : track.spread_voiced(kChecked)) {
    const size_t centre = base::round_to<size_t>(f->time_seconds * rate);
    const size_t from = centre > w / 2 ? centre - w / 2 : 0;
    if (from + hi + w <= x.size()) starts.push_back(from);
  }
  if (starts.empty()) return median;
  const double used = static_cast<double>(starts.size());
  const size_t own = std::clamp(base::round_to<size_t>(rate / static_cast<double>(median)), lo, hi);
  // the waveform itself, where it repeats well at the median's period, settles it
  double waveform = 0.0;
  for (const size_t from : starts)
    waveform += best_correlation(x, from, std::max(lo, own - reach_of(own)), std::min(hi, own + reach_of(own)), w) / used;
  if (waveform >= kRepeats) return median;
  std::vector<Envelope> envelopes;
  for (const size_t from : starts) envelopes.emplace_back(x, from, from + hi + w, box);
  // each lag's correlation averaged over the frames, and at its best within reach of the lag
  std::vector<double> at(hi + 1, 0.0), near(hi + 1, 0.0);
  std::vector<bool> done(hi + 1, false);
  const auto read = [&](size_t lag) {
    if (!done[lag]) {
      for (const Envelope& e : envelopes) at[lag] += e.at(lag, w) / used;
      done[lag] = true;
    }
    return at[lag];
  };
  const auto best_near = [&](size_t lag) {
    double best = -1.0;
    for (size_t l = std::max(lo, lag > reach_of(lag) ? lag - reach_of(lag) : 0); l <= std::min(hi, lag + reach_of(lag)); ++l)
      best = std::max(best, read(l));
    return best;
  };
  const double repeats = best_near(own);
  if (repeats >= kEnvelopeRepeats) return median;
  double top = -1.0;
  for (size_t lag = lo; lag <= hi; ++lag) top = std::max(top, near[lag] = best_near(lag));
  if (top < repeats + kEnvelopeGain) return median;
  size_t lag = lo;
  while (near[lag] < top - kMargin) ++lag;
  while (lag < hi && at[lag + 1] > at[lag]) ++lag;  // up to the peak it lies below
  const double f0 = rate / static_cast<double>(lag);
  std::vector<float> close;
  for (const pitch::PitchFrame& f : track.frames())
    if (f.voicing >= kVoicing && std::fabs(static_cast<double>(f.frequency_hz) - f0) <= kNearF0 * f0)
      close.push_back(f.frequency_hz);
  if (close.empty()) return static_cast<float>(f0);
  return upper_median(close);
}

}  // namespace

std::optional<float> reference_f0(const audio::Audio& centred, const VoicedTrack& track, float pitch_floor_hz,
                                  float pitch_ceiling_hz) {
  const std::optional<float> median = track.median_f0();
  if (!median) return median;
  const float f0 = checked_against_subharmonics(centred.samples, centred.sample_rate, track, *median, pitch_floor_hz);
  if (f0 != *median) return f0;
  return checked_against_its_envelope(centred.samples, centred.sample_rate, track, f0, pitch_floor_hz,
                                    pitch_ceiling_hz);
}

std::optional<float> reference_f0(const audio::Audio& centred, float pitch_floor_hz, float pitch_ceiling_hz) {
  return reference_f0(centred, VoicedTrack(centred, pitch_floor_hz, pitch_ceiling_hz), pitch_floor_hz,
                      pitch_ceiling_hz);
}

}  // namespace detail

// An offset, or a drift of it, is no part of the voice: the track sees the waveform about its own
// zero line (with the offset, every lag correlates and the shortest one wins).
std::optional<float> median_voiced_f0(const audio::Audio& audio, float pitch_floor_hz,
                                      float pitch_ceiling_hz) {
  return detail::reference_f0(detail::centred_mono(audio), pitch_floor_hz, pitch_ceiling_hz);
}

}  // namespace vonel::clinical
