// Running resolved models: voice activity (checked against the manifest), the preinstalled
// voice-activity model, frame embeddings, and embeddings stored as a dense tier of a bundle.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "audio/audio.hpp"
#include "corpus/project.hpp"
#include "ml/vad.hpp"
#include "models/manifest.hpp"

namespace vonel::ml {

// Voice activity with a resolved model: its kind must be "vad" or empty and it must name a
// weights file.
VadResult model_vad(const models::Model& model, const audio::Audio& audio);
// Voice activity with the preinstalled "silero-vad" model; Ml "bundled Silero VAD not found"
// without one.
VadResult vad_bundled(const audio::Audio& audio);

// A row-major matrix of 64-bit floats: one row per frame.
struct Embeddings {
  std::vector<double> values;
  size_t rows = 0;
  size_t cols = 0;
};

// Runs the model's first input on the audio shaped as its manifest's input.representation says
// (waveform, log_mel or log_mel_whisper) and folds its first output into rows of its last
// dimension.
Embeddings model_embeddings(const models::Model& model, const audio::Audio& audio);

// The log-mel value of frames that a fixed-length input lacks: the 32-bit float nearest ln 1e-10.
inline constexpr float kLogMelFloor = -23.02585f;

// Computes the bundle's embeddings, then stores them as a new continuous_vector tier named
// `tier_name` (rate = rows per second of audio) with a processing run of the model, as one unit:
// on any failure there is no tier, no sidecar row or file and no run. Returns the tier's id.
int64_t extract_embeddings(corpus::Project& project, int64_t bundle_id, const models::Model& model,
                           std::string_view tier_name);

}  // namespace vonel::ml
