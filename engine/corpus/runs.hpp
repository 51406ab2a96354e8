// Provenance: processing runs (one analysis or import on a bundle) and recipe runs (a named block
// of work whose processing runs can be replayed).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vonel::corpus {

enum class ProcessingRunKind {
  DspAlgorithm,
  MlModel,
  ClinicalMeasure,
  Plugin,
  LiveRecording,
  CriterionRun,
};
// "dsp_algorithm", "ml_model", "clinical_measure", "plugin", "live_recording", "criterion_run".
std::string_view text(ProcessingRunKind kind);
// A kind that a caller records directly, from its text (criterion runs are recorded with their
// criterion, not this way); any other text is refused (EngineError::refused): "invalid
// processing-run kind "x"; expected one of dsp_algorithm, ml_model, ...".
ProcessingRunKind parse_recordable_run_kind(std::string_view text);

enum class ProcessingRunStatus { Ok, Error, Partial };
// "ok", "error", "partial".
std::string_view text(ProcessingRunStatus status);

// A recipe block closes as "ok" or "error"; any other status text is refused
// (EngineError::refused: "recipe.end: status must be 'ok' or 'error', got "x"").
void check_recipe_end_status(std::string_view status);

struct ProcessingRunSpec {
  int64_t bundle_id = 0;
  ProcessingRunKind kind = ProcessingRunKind::DspAlgorithm;
  std::string processor_id;              // e.g. "vonel.io.eaf.import"
  std::optional<std::string> parameters;  // JSON text, stored as given
  std::vector<int64_t> input_tier_ids;
  std::vector<int64_t> output_tier_ids;
  std::vector<int64_t> output_signal_ids;
  std::optional<std::string> weights_checksum;
  ProcessingRunStatus status = ProcessingRunStatus::Ok;
  std::optional<std::string> error_message;
};

// A processing run as read back (the columns that readers need).
struct ProcessingRunRow {
  int64_t id = 0;
  int64_t bundle_id = 0;
  std::string kind;  // the stored text
  std::string processor_id;
  std::string processor_version;
  std::optional<std::string> parameters;
  std::optional<std::string> output_tier_ids;  // JSON text as stored, e.g. "[4,5]"
  std::string started_at;
  std::optional<std::string> finished_at;
  std::string status;
};

struct RecipeRun {
  int64_t id = 0;
  std::string name;
  std::string vonel_version;
  std::optional<std::string> parameters;
  std::string started_at;
  std::optional<std::string> completed_at;
  std::string status;  // "in_progress", "ok" or "error"
  std::optional<std::string> error_message;
};

// The stored form of an id list: none when empty, else "[3,17,4]" in the given order.
std::optional<std::string> id_list_json(const std::vector<int64_t>& ids);

}  // namespace vonel::corpus
