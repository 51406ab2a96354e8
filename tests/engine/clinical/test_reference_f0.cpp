#include <gtest/gtest.h>

#include <cmath>

#include "clinical/clinical.hpp"
#include "clinical/reference_f0.hpp"
#include "voice_support.hpp"

namespace detail = vonel::clinical::detail;

namespace {

struct Reading {
  float track_median;
  float reference;
};

Reading read(const voice_support::Voice& v) {
  const vonel::audio::Audio centred = detail::centred_mono(v.audio());
  const detail::VoicedTrack track(centred, 75.0f, 600.0f);
  return {*track.median_f0(), *detail::reference_f0(centred, track, 75.0f, 600.0f)};
}

}  // namespace

// Aspiration noise rung by an /a/'s first formant repeats two of its cycles on: the track reads
// about 410 Hz in most frames of a rough /a/, whose envelope repeats at its own F0.
TEST(ReferenceF0, ARoughVowelIsReadAtItsOwnF0NotAtItsFormantsRinging) {
  for (const double f0 : {80.0, 120.0}) {
    const voice_support::Voice v = voice_support::vowel_a(16000, 1.0, f0, 0.05, 0.15, 1, 7.0);
    const Reading r = read(v);
    EXPECT_GT(r.track_median, 2.5 * f0) << f0;  // the fault the check is there for
    EXPECT_NEAR(r.reference, f0, 0.08 * f0) << f0;
    EXPECT_EQ(vonel::clinical::median_voiced_f0(v.audio(), 75.0f, 600.0f), r.reference) << f0;
  }
}

TEST(ReferenceF0, AVoiceThatRepeatsAtTheTracksMedianKeepsIt) {
  for (const double f0 : {80.0, 120.0, 200.0}) {
    const Reading r = read(voice_support::vowel_a(16000, 1.0, f0, 0.01, 0.03, 2));
    EXPECT_EQ(r.reference, r.track_median) << f0;
    EXPECT_NEAR(r.reference, f0, 0.03 * f0) << f0;
  }
}
