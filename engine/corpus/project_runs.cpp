// Provenance: processing runs and recipe runs.
#include <fmt/format.h>

#include "corpus/project.hpp"
#include "error/error.hpp"
#include "error/refusal.hpp"
#include "version/version.hpp"

namespace vonel::corpus {

namespace {

// Both SELECT prefixes stop before WHERE, so that each query adds its own filter and order while
// the column list stays the one its reader expects.
const std::string kSelectRuns = "SELECT " + base::column_list(kProcessingRunFields) + " FROM processing_run";
const std::string kSelectRecipes = "SELECT " + base::column_list(kRecipeRunFields) + " FROM recipe_run";

ProcessingRunRow read_run(const db::Row& r) { return db::read_record(r, kProcessingRunFields); }
RecipeRun read_recipe(const db::Row& r) { return db::read_record(r, kRecipeRunFields); }

}  // namespace

// These strings are what the kind column stores, so changing one would leave earlier rows under
// the old name. The switch has no default, which lets a compiler warn about a kind added without a
// name; the empty string is reached only by a value outside the enum.
std::string_view text(ProcessingRunKind kind) {
  switch (kind) {
    case ProcessingRunKind::DspAlgorithm: return "dsp_algorithm";
    case ProcessingRunKind::MlModel: return "ml_model";
    case ProcessingRunKind::ClinicalMeasure: return "clinical_measure";
    case ProcessingRunKind::Plugin: return "plugin";
    case ProcessingRunKind::LiveRecording: return "live_recording";
    case ProcessingRunKind::CriterionRun: return "criterion_run";
  }
  return "";
}

// Accepts only the kinds listed here. "criterion_run" has a name in text() but is left out of the
// list, so it is refused like an unknown word.
ProcessingRunKind parse_recordable_run_kind(std::string_view kind) {
  static constexpr ProcessingRunKind kRecordable[] = {
      ProcessingRunKind::DspAlgorithm, ProcessingRunKind::MlModel,
      ProcessingRunKind::ClinicalMeasure, ProcessingRunKind::Plugin,
      ProcessingRunKind::LiveRecording};
  std::string expected;
  // The list for the message grows as the search goes on, so it is complete exactly when no kind
  // has matched.
  for (ProcessingRunKind k : kRecordable) {
    if (text(k) == kind) return k;
    expected += (expected.empty() ? "" : ", ") + std::string(text(k));
  }
  throw EngineError::refused("invalid processing-run kind " + refusal::quoted_argument(kind) + "; expected one of " +
                             expected);
}

// A recipe ends as "ok" or "error"; "partial" is a valid status for a processing run but not here.
// end_recipe does not call this check and binds the status it is given, so a caller with outside
// input has to run it first.
void check_recipe_end_status(std::string_view status) {
  if (status != text(ProcessingRunStatus::Ok) && status != text(ProcessingRunStatus::Error))
    throw EngineError::refused("recipe.end: status must be 'ok' or 'error', got " + refusal::quoted_argument(status));
}

std::string_view text(ProcessingRunStatus status) {
  switch (status) {
    case ProcessingRunStatus::Ok: return "ok";
    case ProcessingRunStatus::Error: return "error";
    case ProcessingRunStatus::Partial: return "partial";
  }
  return "";
}

// Gives compact JSON: the ids 3 and 7 become "[3,7]". An empty list gives nullopt, so the column
// holds NULL and not "[]".
std::optional<std::string> id_list_json(const std::vector<int64_t>& ids) {
  if (ids.empty()) return std::nullopt;
  std::string out = "[";
  for (size_t i = 0; i < ids.size(); ++i) {
    if (i) out += ',';
    out += std::to_string(ids[i]);
  }
  return out + "]";
}

// Writes the finished run in one INSERT. finished_at is the moment of that INSERT, so call this
// after the work is done. The processor version is the engine's own, and the run is tied to the
// recipe that is active at the time, or to none.
int64_t Project::record_processing_run(const ProcessingRunSpec& spec) {
  return conn_
      .prepare("INSERT INTO processing_run (bundle_id, kind, processor_id, processor_version, "
               "weights_checksum, parameters, input_tier_ids, output_tier_ids, output_signal_ids, "
               "finished_at, status, error_message, recipe_run_id) VALUES (?1, ?2, ?3, ?4, ?5, ?6, "
               "?7, ?8, ?9, strftime('%Y-%m-%dT%H:%M:%fZ', 'now'), ?10, ?11, ?12) RETURNING id")
      .bind(spec.bundle_id, text(spec.kind), spec.processor_id, kEngineVersion,
            spec.weights_checksum, spec.parameters, id_list_json(spec.input_tier_ids),
            id_list_json(spec.output_tier_ids), id_list_json(spec.output_signal_ids),
            text(spec.status), spec.error_message, active_recipe_)
      .one<int64_t>();
}

// Ordered by id, which is the order in which the runs were recorded.
std::vector<ProcessingRunRow> Project::processing_runs(int64_t bundle_id) {
  return conn_.prepare(kSelectRuns + " WHERE bundle_id = ?1 ORDER BY id").bind(bundle_id).all(read_run);
}

std::vector<ProcessingRunRow> Project::processing_runs_for_recipe(int64_t recipe_run_id) {
  return conn_.prepare(kSelectRuns + " WHERE recipe_run_id = ?1 ORDER BY id")
      .bind(recipe_run_id)
      .all(read_run);
}

std::optional<ProcessingRunRow> Project::get_processing_run(int64_t id) {
  return conn_.prepare(kSelectRuns + " WHERE id = ?1").bind(id).optional(read_run);
}

// Opens a recipe, and from then on record_processing_run attaches its runs to it until end_recipe.
// A Project holds one active recipe at a time, so recipes cannot nest; a second start throws
// before any row is written.
int64_t Project::start_recipe(std::string_view name, const std::optional<std::string>& parameters) {
  if (active_recipe_)
    throw EngineError::corpus("start_recipe: another recipe is already active for this project");
  const int64_t id =
      conn_
          .prepare("INSERT INTO recipe_run (name, vonel_version, parameters, status) VALUES (?1, "
                   "?2, ?3, 'in_progress') RETURNING id")
          .bind(name, kEngineVersion, parameters)
          .one<int64_t>();
  // Set only once the row exists, so a failed INSERT leaves no active recipe behind.
  active_recipe_ = id;
  return id;
}

// Closes the row named by the id, which need not be the active recipe: ending another one leaves
// the active one open. An id without a row changes nothing and is not reported.
void Project::end_recipe(int64_t recipe_run_id, std::string_view status,
                         const std::optional<std::string>& error_message) {
  conn_.execute(
      "UPDATE recipe_run SET status = ?2, completed_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now'), "
      "error_message = ?3 WHERE id = ?1",
      recipe_run_id, status, error_message);
  // Only now: a refused update leaves the row open, so the handle keeps it open too.
  if (active_recipe_ == recipe_run_id) active_recipe_.reset();
}

// Includes recipes still in progress, oldest first.
std::vector<RecipeRun> Project::recipes() {
  return conn_.prepare(kSelectRecipes + " ORDER BY id").all(read_recipe);
}

RecipeRun Project::recipe_by_name(std::string_view name) {
  return conn_.prepare(kSelectRecipes + " WHERE name = ?1").bind(name).one(read_recipe);
}

}  // namespace vonel::corpus
