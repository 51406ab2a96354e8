// Provenance: processing runs (one analysis or import on a bundle) and recipe runs (a named block
// of work whose processing runs can be replayed).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/fields.hpp"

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

// The fields of a processing-run row as read back, in column order (base/fields.hpp).
inline constexpr auto kProcessingRunFields = base::field_table(
    base::field("id", &ProcessingRunRow::id, "Run id."),
    base::field("bundle_id", &ProcessingRunRow::bundle_id, "Bundle the run targeted."),
    base::field("kind", &ProcessingRunRow::kind,
                "'dsp_algorithm', 'ml_model', 'clinical_measure', 'plugin', 'live_recording' or "
                "'criterion_run'."),
    base::field("processor_id", &ProcessingRunRow::processor_id,
                "Reverse-DNS processor id, e.g. 'vonel.live'."),
    base::field("processor_version", &ProcessingRunRow::processor_version, "Engine version at run time."),
    base::field("parameters", &ProcessingRunRow::parameters,
                "Processor-specific JSON parameters text, or None."),
    base::field("output_tier_ids", &ProcessingRunRow::output_tier_ids,
                "JSON array text of the produced tier ids (e.g. '[4,5]'), or None."),
    base::field("started_at", &ProcessingRunRow::started_at, "Start timestamp (UTC)."),
    base::field("finished_at", &ProcessingRunRow::finished_at, "Finish timestamp (UTC), or None."),
    base::field("status", &ProcessingRunRow::status, "'ok', 'error' or 'partial'."));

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

inline constexpr auto kRecipeRunFields = base::field_table(
    base::field("id", &RecipeRun::id, "Recipe id (primary key in `recipe_run`)."),
    base::field("name", &RecipeRun::name, "Human-readable name (UNIQUE per project)."),
    base::field("vonel_version", &RecipeRun::vonel_version, "Vonel version recorded when `record()` ran."),
    base::field("parameters", &RecipeRun::parameters, "Opaque JSON parameters supplied by the caller."),
    base::field("started_at", &RecipeRun::started_at, "ISO 8601 start timestamp."),
    base::field("completed_at", &RecipeRun::completed_at, "ISO 8601 end timestamp, if the block completed."),
    base::field("status", &RecipeRun::status, "`'in_progress'` | `'ok'` | `'error'`."),
    base::field("error_message", &RecipeRun::error_message, "On `'error'` status, the exception text."));

// The stored form of an id list: none when empty, else "[3,17,4]" in the given order.
std::optional<std::string> id_list_json(const std::vector<int64_t>& ids);

}  // namespace vonel::corpus
