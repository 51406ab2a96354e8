// An annotation campaign: targets (regions of a bundle that need a kind of annotation work), the
// assignments that hand them to annotators, the counts of both by status, and the lab notebook
// in which the investigator notes what later becomes a criterion or rubric guidance.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/fields.hpp"

namespace vonel::corpus {

// The texts that the database's CHECK constraints also hold, in the order that refusals list them.
inline constexpr std::array<std::string_view, 5> kTargetStatuses = {"unassigned", "assigned", "in_progress",
                                                                    "done", "flagged"};
inline constexpr std::array<std::string_view, 2> kTargetSources = {"manual", "criterion"};
inline constexpr std::array<std::string_view, 2> kAssignmentRoles = {"primary", "secondary"};
inline constexpr std::array<std::string_view, 3> kAssignmentStatuses = {"assigned", "in_progress", "done"};
inline constexpr std::array<std::string_view, 3> kNotebookKinds = {"observation", "measurement", "decision"};

// The region [start_seconds, end_seconds) of a bundle's audio, to be worked on.
struct TargetSpec {
  int64_t bundle_id = 0;
  double start_seconds = 0;
  double end_seconds = 0;
  std::string target_type;            // the kind of work, usually a tier name; free text
  std::optional<std::string> status;  // absent: "unassigned"
  std::optional<std::string> source;  // absent: "manual"
  std::optional<int64_t> criterion_id;
  std::optional<std::string> note;
  std::optional<std::string> extra;  // JSON by convention; stored as given, never read back
};

struct Target {
  int64_t id = 0;
  int64_t bundle_id = 0;
  double start_seconds = 0;
  double end_seconds = 0;
  std::string target_type;
  std::string status;
  std::string source;
  std::optional<int64_t> criterion_id;
  std::optional<std::string> note;
  std::string created_at;
  std::string updated_at;
};

// The fields of a target row, in column order (base/fields.hpp).
inline constexpr auto kTargetFields = base::field_table(
    base::field("id", &Target::id, "Target id."),
    base::field("bundle_id", &Target::bundle_id, "Bundle the region lies on."),
    base::field("start_seconds", &Target::start_seconds, "Start of the region, in seconds."),
    base::field("end_seconds", &Target::end_seconds, "End of the region (excluded), in seconds."),
    base::field("target_type", &Target::target_type, "The kind of work, usually a tier name."),
    base::field("status", &Target::status,
                "\"unassigned\", \"assigned\", \"in_progress\", \"done\" or \"flagged\"."),
    base::field("source", &Target::source, "\"manual\" or \"criterion\"."),
    base::field("criterion_id", &Target::criterion_id, "The criterion that produced it, or None."),
    base::field("note", &Target::note, "Free note, or None."),
    base::field("created_at", &Target::created_at, "Creation timestamp (UTC text)."),
    base::field("updated_at", &Target::updated_at, "Last update timestamp (UTC text)."));

// Targets counted by status; the five counts add up to total.
struct ProgressCounts {
  uint64_t total = 0;
  uint64_t unassigned = 0;
  uint64_t assigned = 0;
  uint64_t in_progress = 0;
  uint64_t done = 0;
  uint64_t flagged = 0;
};

struct AssignmentSpec {
  int64_t target_id = 0;
  std::string annotator;              // stored as given, surrounding spaces included
  std::optional<std::string> role;    // absent: "primary"
  std::optional<std::string> status;  // absent: "assigned"
  std::optional<int64_t> seed;        // the seed of a random distribution; none by hand
  std::optional<std::string> extra;   // accepted, not stored
};

struct Assignment {
  int64_t id = 0;
  int64_t target_id = 0;
  std::string annotator;
  std::string role;
  std::string status;
  std::optional<int64_t> seed;
  std::string created_at;
  std::string updated_at;
};

inline constexpr auto kAssignmentFields = base::field_table(
    base::field("id", &Assignment::id, "Assignment id."),
    base::field("target_id", &Assignment::target_id, "The target assigned."),
    base::field("annotator", &Assignment::annotator, "The annotator's name, as given."),
    base::field("role", &Assignment::role, "\"primary\" or \"secondary\"."),
    base::field("status", &Assignment::status, "\"assigned\", \"in_progress\" or \"done\"."),
    base::field("seed", &Assignment::seed, "The seed of the random distribution that made it, or None."),
    base::field("created_at", &Assignment::created_at, "Creation timestamp (UTC text)."),
    base::field("updated_at", &Assignment::updated_at, "Last update timestamp (UTC text)."));

// One annotator's assignments over the whole project, counted by status.
struct AnnotatorProgress {
  std::string annotator;
  uint64_t assigned = 0;
  uint64_t in_progress = 0;
  uint64_t done = 0;
};

struct NotebookEntrySpec {
  std::string target_type;  // what the note is about, usually a tier name; free text
  std::string text;
  std::optional<std::string> kind;  // absent: "observation"
  std::optional<std::string> measurement;
  std::optional<int64_t> bundle_id;
};

struct NotebookEntry {
  int64_t id = 0;
  std::string target_type;
  std::string kind;
  std::string text;
  std::optional<std::string> measurement;
  std::optional<int64_t> bundle_id;
  std::optional<std::string> promoted_kind;  // "criterion" or "rubric_guidance" once promoted
  std::optional<std::string> promoted_ref;   // the criterion's name, or the rubric tier's name
  std::string created_at;
  std::string updated_at;
};

inline constexpr auto kNotebookEntryFields = base::field_table(
    base::field("id", &NotebookEntry::id, "Entry id."),
    base::field("target_type", &NotebookEntry::target_type, "What the note is about, usually a tier name."),
    base::field("kind", &NotebookEntry::kind, "\"observation\", \"measurement\" or \"decision\"."),
    base::field("text", &NotebookEntry::text, "The note."),
    base::field("measurement", &NotebookEntry::measurement, "The measurement behind the note, or None."),
    base::field("bundle_id", &NotebookEntry::bundle_id, "The bundle that prompted the note, or None."),
    base::field("promoted_kind", &NotebookEntry::promoted_kind,
                "None until promoted; then \"criterion\" or \"rubric_guidance\"."),
    base::field("promoted_ref", &NotebookEntry::promoted_ref,
                "The name of what the promotion produced (criterion or rubric tier), or None."),
    base::field("created_at", &NotebookEntry::created_at, "Creation timestamp (UTC text)."),
    base::field("updated_at", &NotebookEntry::updated_at, "Last update timestamp (UTC text)."));

// Refuses a text outside `allowed` (exact comparison) with Corpus "invalid {what} {:?}; must be
// one of {:?}", the allowed texts listed in their order.
void require_one_of(std::string_view what, std::string_view value, std::span<const std::string_view> allowed);

// The ids in the order of a Fisher-Yates shuffle driven by SplitMix64 from the seed's bit
// pattern; the same seed and ids give the same order on every platform.
std::vector<int64_t> seeded_shuffle(std::vector<int64_t> ids, int64_t seed);

}  // namespace vonel::corpus
