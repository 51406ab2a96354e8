// Glottal pulses, one per glottal cycle, marked only where there is voice: the instants and the
// amplitudes that perturbation measures.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "clinical/reference_f0.hpp"

namespace vonel::clinical::detail {

struct Pulse {
  double time_seconds;
  float amplitude;
  bool starts_run;  // no glottal period leads up to it from the pulse before
  bool clipped;     // its crest is held flat at the recording's limit
};

// Glottal pulses, one per cycle, only where there is voice, on the crests of the sign that leads
// the cycles (chosen from the waveform, so that an inverted recording reads the same). A run of
// pulses starts at the largest sample of a window of T samples when it rises above 0.2 of the
// signal's peak magnitude and lies in a frame of the track that repeats; after a window without one
// the next starts half a period later. Each next pulse lies one period (CycleMatch) after the last:
// its instant is the last one's plus the period, and the next period is looked for from the crest
// about the largest sample within T / 8 of where the period puts it. Where no glottal cycle
// follows, the run ends, and the search for a new one goes on half a period after that search
// window's start. Marking stops where the waveform about the expected next pulse would run past the
// end. Each pulse's amplitude is the root of the energy, about its mean, of one period of the
// waveform about the pulse, cut where the run's cycles carry the least energy (white noise averages
// out of it, where it lifts a crest read from one sample).
std::vector<Pulse> mark_pulses(std::span<const float> x, size_t T, uint32_t sample_rate,
                               const VoicedTrack& track);

}  // namespace vonel::clinical::detail
