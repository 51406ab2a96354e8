// The reference F0 of the clinical measures read at one F0 (perturbation, H1-H2, HNR-D), and the
// F0 track it comes from, which the pulse marking reads too.
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "audio/audio.hpp"
#include "pitch/pitch.hpp"

namespace vonel::clinical::detail {

// The mono mixdown less its offset and drift (digital silence left at zero), as audio of one
// channel: a silence turned into a constant would read as voiced at the ceiling in the
// autocorrelation track.
audio::Audio centred_mono(const audio::Audio& audio);

// A frame is voiced, for the median, where its voicing (the autocorrelation's peak over the frame's
// energy) reaches kVoicing. Glottal pulses are looked for where it reaches kRepeating: noise reads
// below about 0.15 there (white noise, 16 and 44.1 kHz), a voice well above it, and a strongly
// jittered pulse train (2 %) 0.2 to 0.3, which the tracker leaves unvoiced at kVoicing.
inline constexpr float kVoicing = 0.45f;
inline constexpr float kRepeating = 0.25f;
inline constexpr float kFrameSeconds = 0.03f;

// The F0 track of audio whose offset and drift are already removed, the frames it calls voiced
// (or repeating) and their median F0: the plain autocorrelation tracker, cheap enough to run
// before every measure that is read at the median F0.
class VoicedTrack {
 public:
  VoicedTrack(const audio::Audio& centred, float pitch_floor_hz, float pitch_ceiling_hz);

  const std::vector<pitch::PitchFrame>& frames() const { return frames_; }
  // Up to `most` of the voiced (or repeating) frames, spread evenly over them: the middle one of
  // each of `most` equal shares, in time order.
  std::vector<const pitch::PitchFrame*> spread_voiced(size_t most) const { return spread(voiced_, most); }
  std::vector<const pitch::PitchFrame*> spread_repeating(size_t most) const { return spread(repeats_, most); }

  // Whether a frame that holds sample i repeats (frames of kFrameSeconds, one hop apart; the first
  // and the last also hold the samples before and after them).
  bool repeats_at(size_t i) const;

  // The median frequency of the voiced frames (the upper middle one of an even count); none
  // without a voiced frame.
  std::optional<float> median_f0() const;

 private:
  std::vector<const pitch::PitchFrame*> spread(const std::vector<bool>& kept, size_t most) const;

  double rate_;
  std::vector<pitch::PitchFrame> frames_;
  std::vector<bool> voiced_, repeats_;  // by frame: at kVoicing, at kRepeating
};

// The reference F0 of audio whose offset and drift are already removed, given its track: the
// track's median voiced F0, checked against how the waveform repeats (reference_f0.cpp says how);
// none when no frame is voiced.
std::optional<float> reference_f0(const audio::Audio& centred, const VoicedTrack& track, float pitch_floor_hz,
                                  float pitch_ceiling_hz);

// The same, from a track of its own (median_voiced_f0 of the audio these samples were centred
// from), for a measure that needs no more of the track.
std::optional<float> reference_f0(const audio::Audio& centred, float pitch_floor_hz, float pitch_ceiling_hz);

}  // namespace vonel::clinical::detail
