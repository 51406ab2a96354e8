// The pitch methods by name: the text table that callers (the Python functions) parse a method
// from, and the refusal of a name that selects no tracker.
#pragma once

#include <iterator>
#include <optional>
#include <string>
#include <string_view>

#include "pitch/pitch.hpp"

namespace vonel::pitch {

struct PitchMethodName {
  std::string_view name;
  PitchMethod method;
};

// Every method, in the order messages list them.
inline constexpr PitchMethodName kPitchMethodNames[] = {
    {"autocorrelation", PitchMethod::Autocorrelation},
    {"windowed_autocorrelation", PitchMethod::WindowedAutocorrelation},
    {"boersma", PitchMethod::Boersma},
    {"yin", PitchMethod::Yin},
    {"pyin", PitchMethod::Pyin},
    {"swipe", PitchMethod::Swipe},
};

// The method the Python functions use when the caller names none.
inline constexpr std::string_view kDefaultPitchMethodName = "boersma";

// The method of that name; otherwise none, with the reason in `refusal`: "unknown pitch method
// "x"; expected 'autocorrelation', ..., or 'swipe'".
std::optional<PitchMethod> parse_pitch_method(std::string_view text, std::string& refusal);

// The same, refusing any other text (EngineError::refused with that reason).
PitchMethod pitch_method(std::string_view text);

// The record that the Python functions fill: the tracker defaults, with their five arguments.
// Refuses (EngineError::refused, naming the argument and its value) before any work what names no
// track: a frame or hop that is not a positive finite number, a frequency range that is not two
// positive finite numbers, the floor below the ceiling, a voicing threshold that is not finite.
// (The trackers themselves still answer such values with an empty track, as their callers inside
// the engine rely on.)
PitchParams pitch_params(float frame_size_seconds, float hop_size_seconds, float min_freq_hz,
                         float max_freq_hz, float voicing_threshold);

}  // namespace vonel::pitch
