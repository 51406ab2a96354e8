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
  // Only finite positive values are voiced, so the order is total.
  const auto mid = f0.begin() + static_cast<std::ptrdiff_t>(f0.size() / 2);
  std::nth_element(f0.begin(), mid, f0.end());
  return *mid;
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

}  // namespace

std::optional<float> reference_f0(const audio::Audio& centred, const VoicedTrack& track, float pitch_floor_hz) {
  const std::optional<float> median = track.median_f0();
  if (!median) return median;
  return checked_against_subharmonics(centred.samples, centred.sample_rate, track, *median, pitch_floor_hz);
}

}  // namespace detail

// An offset, or a drift of it, is no part of the voice: the track sees the waveform about its own
// zero line (with the offset, every lag correlates and the shortest one wins).
std::optional<float> median_voiced_f0(const audio::Audio& audio, float pitch_floor_hz,
                                      float pitch_ceiling_hz) {
  const audio::Audio centred = detail::centred_mono(audio);
  return detail::reference_f0(centred, detail::VoicedTrack(centred, pitch_floor_hz, pitch_ceiling_hz), pitch_floor_hz);
}

}  // namespace vonel::clinical
