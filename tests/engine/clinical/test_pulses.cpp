#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "base/numeric.hpp"
#include "clinical/pulses.hpp"
#include "clinical/reference_f0.hpp"
#include "voice_support.hpp"

namespace detail = vonel::clinical::detail;

namespace {

std::vector<detail::Pulse> pulses_of(const voice_support::Voice& v) {
  const vonel::audio::Audio centred = detail::centred_mono(v.audio());
  const detail::VoicedTrack track(centred, 75.0f, 600.0f);
  const float f0 = *detail::reference_f0(centred, track, 75.0f, 600.0f);
  const size_t T = vonel::base::round_to<size_t>(static_cast<float>(v.rate) / f0);
  return detail::mark_pulses(centred.samples, T, v.rate, track);
}

// How many pulses lie nearest each glottal instant (in the instants' own cycle: within half a
// period either side).
std::vector<size_t> pulses_per_cycle(const voice_support::Voice& v, const std::vector<detail::Pulse>& pulses) {
  std::vector<size_t> count(v.instants.size(), 0);
  for (const detail::Pulse& p : pulses) {
    const double t = p.time_seconds * v.rate;
    const auto next = std::lower_bound(v.instants.begin(), v.instants.end(), t);
    size_t k = static_cast<size_t>(next - v.instants.begin());
    if (k == v.instants.size() || (k > 0 && t - v.instants[k - 1] < *next - t)) --k;
    ++count[k];
  }
  return count;
}

}  // namespace

// The pulses lie one period apart, the period read between samples: a steady voice's pulses keep
// one offset from its glottal instants, whatever their place between samples.
TEST(Pulses, ASteadyVoiceHasOnePulseAtEachCycleAtOneOffset) {
  const voice_support::Voice v = voice_support::vowel_a(16000, 1.0, 133.3, 0.0, 0.0, 0);
  const std::vector<detail::Pulse> pulses = pulses_of(v);
  const std::vector<size_t> count = pulses_per_cycle(v, pulses);
  EXPECT_EQ(std::count(count.begin() + 1, count.end() - 1, 1), static_cast<long>(count.size()) - 2);
  std::vector<double> offsets;
  for (const detail::Pulse& p : pulses) {
    const double t = p.time_seconds * v.rate;
    offsets.push_back(t - *std::min_element(v.instants.begin(), v.instants.end(), [&](double a, double b) {
      return std::fabs(a - t) < std::fabs(b - t);
    }));
    EXPECT_FALSE(p.clipped);
  }
  const auto [lo, hi] = std::minmax_element(offsets.begin() + 1, offsets.end());
  EXPECT_LT(*hi - *lo, 0.05);  // samples
  EXPECT_TRUE(pulses.front().starts_run);
  EXPECT_EQ(std::count_if(pulses.begin(), pulses.end(), [](const detail::Pulse& p) { return p.starts_run; }), 1);
}

// A rough /a/ (jitter 5 %, shimmer 15 %, aspiration 7 dB below the voice): a crest one formant
// cycle off the pulse's (a fifth of a 200 Hz period) matches about as well as the pulse's own, and
// taking it moved the pulses to another crest, two periods off by a fifth each.
TEST(Pulses, ARoughVoiceHasOnePulsePerCycleOnePeriodApart) {
  for (const double f0 : {120.0, 200.0}) {
    const voice_support::Voice v = voice_support::vowel_a(44100, 1.0, f0, 0.05, 0.15, 3, 7.0);
    const std::vector<detail::Pulse> pulses = pulses_of(v);
    const std::vector<size_t> count = pulses_per_cycle(v, pulses);
    EXPECT_EQ(std::count_if(count.begin(), count.end(), [](size_t c) { return c > 1; }), 0) << f0;
    EXPECT_LE(std::count(count.begin(), count.end(), 0), static_cast<long>(count.size() / 10)) << f0;
    size_t periods = 0, astray = 0;  // periods off the glottal ones by more than a tenth
    for (size_t i = 1; i < pulses.size(); ++i) {
      if (pulses[i].starts_run) continue;
      const double p = (pulses[i].time_seconds - pulses[i - 1].time_seconds) * v.rate;
      const auto next = std::lower_bound(v.instants.begin(), v.instants.end(), pulses[i].time_seconds * v.rate - 0.5 * v.rate / f0);
      if (next == v.instants.begin() || next == v.instants.end()) continue;
      const double truth = *next - *(next - 1);
      ++periods;
      astray += std::fabs(p - truth) > 0.1 * truth;
    }
    EXPECT_LE(astray, periods / 20) << f0;  // 4 % of them at 200 Hz; 8 % on the crest one formant cycle off
  }
}

TEST(Pulses, CrestsHeldFlatAtTheLimitAreClipped) {
  const auto clipped_share = [](double clip) {
    const std::vector<detail::Pulse> pulses = pulses_of(voice_support::vowel_a(44100, 1.0, 150.0, 0.01, 0.05, 4, NAN, clip));
    return static_cast<double>(std::count_if(pulses.begin(), pulses.end(), [](const detail::Pulse& p) { return p.clipped; })) /
           static_cast<double>(pulses.size());
  };
  EXPECT_GT(clipped_share(0.5), 0.8);
  EXPECT_EQ(clipped_share(1.0), 0.0);
}
