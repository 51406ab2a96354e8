// The rates at which a speech model's input can be made from a recording.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace vonel::ml {

// The top of the telephone band (300 to 3400 Hz), the narrowest band that carries speech: a
// recording at 6800 Hz or below has no speech left to give a model that takes a higher rate.
inline constexpr double kSpeechBandTopHz = 3400.0;

// Refuses, before any resampling is spent on it, audio at from_hz that cannot become the input of
// `model` (a speech model taking to_hz): upsampled from a rate whose band ends at kSpeechBandTopHz
// or below (dsp::upsampling_carries), it would carry no speech while its length, set by to_hz,
// could be any multiple of the recording's; and audio whose resampled length (`resampled`, from
// dsp::resampled_length) exceeds the buffer limit. EngineError::ml, naming the rates.
void check_speech_rate(uint32_t from_hz, uint32_t to_hz, size_t samples, size_t resampled,
                       std::string_view model);

}  // namespace vonel::ml
