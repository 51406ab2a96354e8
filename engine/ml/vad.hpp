// Voice activity detection with a Silero-style recurrent model, and the speech segments of its
// result.
#pragma once

#include <filesystem>
#include <utility>
#include <vector>

#include "audio/audio.hpp"

namespace vonel::ml {

// Sample rate, window and context of the voice-activity model contract: each run sees 64 samples
// of context and one window of 512 samples at 16 kHz, with a recurrent state of 2 x 1 x 128.
inline constexpr uint32_t kVadRate = 16000;
inline constexpr size_t kVadWindow = 512;
inline constexpr size_t kVadContext = 64;
inline constexpr size_t kVadState = 256;

// One (window centre in seconds, speech probability) pair per whole window.
struct VadFrame {
  double time;
  float probability;
};
using VadResult = std::vector<VadFrame>;

struct SpeechSegment {
  double start;
  double end;
};

// Runs the model file over the audio mixed to mono and resampled to 16 kHz; fewer than 512
// samples is refused before the runtime is looked at.
VadResult vad(const audio::Audio& audio, const std::filesystem::path& model_file);

// The probability a window needs to count as speech when the caller names none.
inline constexpr float kDefaultSpeechThreshold = 0.5f;

// Runs of windows whose probability is at least `threshold` (NaN never is), each from the start of
// its first window to the end of its last.
std::vector<SpeechSegment> speech_segments(const VadResult& frames, float threshold);

}  // namespace vonel::ml
