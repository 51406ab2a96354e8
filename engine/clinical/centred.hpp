// The waveform about its own zero line, for the clinical measures that a recorder's DC offset
// must not move.
#pragma once

#include "audio/audio.hpp"

namespace vonel::clinical::detail {

// The mono mixdown less its mean (taken over the finite samples, so that a NaN or an infinite
// sample stays what it was and leaves the others alone). Samples that are exactly zero stay zero:
// they are digital silence (padding, a muted stretch) rather than voice on the offset, and a
// silence turned into a constant would read as voice (a constant correlates perfectly with
// itself).
audio::Samples centred_mono_samples(const audio::Audio& audio);

}  // namespace vonel::clinical::detail
