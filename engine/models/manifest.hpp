// model.toml: the manifest beside a model's weights, and the resolved model it describes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vonel::models {

namespace fs = std::filesystem;

// The `model` table.
struct ModelSpec {
  std::string kind;    // "vad" marks a voice-activity model (as does an empty kind)
  std::string format;  // "onnx" in the manifests the engine makes
  std::optional<std::string> file;  // weights, relative to the model's directory
  std::optional<std::string> url;
  std::optional<std::string> file_checksum;
};

// The `input` table: how audio is shaped for the model.
struct ModelInput {
  std::optional<std::string> modality;
  std::optional<std::string> representation;  // "waveform" when absent, "log_mel", "log_mel_whisper"
  std::optional<uint32_t> sample_rate_hz;      // 16000 when absent
  std::optional<uint16_t> channels;
  std::optional<uint64_t> n_mels;       // 80 when absent
  std::optional<uint64_t> n_fft;        // 400 when absent
  std::optional<uint64_t> hop_length;   // 160 when absent
  std::optional<uint64_t> fixed_frames;

  std::string representation_or_default() const { return representation.value_or("waveform"); }
  uint32_t sample_rate_or_default() const { return sample_rate_hz.value_or(16000); }
  uint64_t n_mels_or_default() const { return n_mels.value_or(80); }
  uint64_t n_fft_or_default() const { return n_fft.value_or(400); }
  uint64_t hop_length_or_default() const { return hop_length.value_or(160); }
};

struct ModelOutput {
  std::optional<std::string> tier_kind;
  std::optional<uint32_t> channels;
  std::optional<uint32_t> sample_rate_hz;
};

struct ModelCompute {
  std::optional<uint64_t> cpu_min_ram_mb;
  std::optional<std::string> gpu;
};

struct ModelCitation {
  std::vector<std::string> authors;
  std::optional<int32_t> year;
  std::optional<std::string> bibtex;
};

struct ModelManifest {
  std::string id;
  std::string version;
  std::string title;
  std::optional<std::string> upstream_source;
  std::optional<std::string> license;
  ModelSpec model;
  ModelInput input;
  ModelOutput output;
  ModelCompute compute;
  ModelCitation citation;
};

// A resolved model: its manifest and the directory that holds it (the weights file is found
// relative to it).
struct Model {
  ModelManifest manifest;
  fs::path dir;

  // The manifest of `dir`, with `dir` unchanged as the model's directory.
  static Model from_dir(const fs::path& dir);
};

// Parses manifest text. Keys are matched exactly, unknown keys ignored at every level; a sub-table
// may also be an array of its values in field order. Failure: Ml "invalid model.toml: ..." with
// the position, the offending line and the reason ("missing field `version`", "invalid type: ...,
// expected u32", ...), as base/toml_record.hpp describes every fault.
ModelManifest parse_model_manifest(std::string_view text);
// The most a model.toml holds: a description and a handful of settings.
inline constexpr uint64_t kManifestFileLimit = 16 << 20;
// Reads and parses <dir>/model.toml; Ml "cannot read {path}: {system text}" when it cannot be read
// as UTF-8 text (the text "a FIFO, not a regular file", "larger than any file of its kind" ... for
// a file that is no regular file or holds more than kManifestFileLimit bytes).
ModelManifest load_model_manifest(const fs::path& dir);

}  // namespace vonel::models
