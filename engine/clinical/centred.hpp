// The waveform about its own zero line, for the clinical measures that a recorder's DC offset, or
// a slow drift of it, must not move.
#pragma once

#include <cstddef>
#include <cstdint>

#include "audio/audio.hpp"

namespace vonel::clinical::detail {

// The mono mixdown less its straight-line trend: the least-squares line through the sounding
// samples against their index, a constant offset and a steady drift of it alike. A run of exact
// zeros lasting kSilenceSeconds or more stays zero and takes no part in the fit: it is digital
// silence (padding, a muted stretch) rather than voice on the offset, and a silence turned into a
// constant would read as voice (a constant correlates perfectly with itself), while counted in the
// fit it would pull the line toward zero and leave the voice part of its offset. Shorter runs are
// signal: a quiet stretch (a tail of a sample or two about zero) has zeros among its other values,
// and holding those at zero while the rest moves would add a pattern of the offset's size to it.
// A NaN or an infinite sample stays what it was and leaves the others alone.
//
// What is left where nothing but an offset and a drift were recorded is the rounding of the
// recorded values, which is no sound either: when no sample stands out from the line by more
// than kRoundingLevel of the largest recorded magnitude, the whole signal is digital silence.
audio::Samples centred_mono_samples(const audio::Audio& audio);

// Far longer than the zeros of a quiet signal, which last a few milliseconds at most.
inline constexpr double kSilenceSeconds = 0.01;

// The fewest exact zeros in a row that are digital silence at the rate: kSilenceSeconds, at least
// one sample.
size_t silence_samples(uint32_t sample_rate);

// 80 dB below the largest recorded magnitude: above the rounding that 32-bit floats, and 16-bit
// samples on an offset of a tenth of full scale or more, leave of an offset and a drift; far
// below any voice.
inline constexpr double kRoundingLevel = 1e-4;

}  // namespace vonel::clinical::detail
