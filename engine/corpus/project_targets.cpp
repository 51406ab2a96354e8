// Campaign targets: regions of a bundle that need annotation work, with their lifecycle status,
// the work-queue navigator and the counts by status.
#include <cmath>

#include <fmt/format.h>

#include "corpus/project.hpp"
#include "error/error.hpp"

namespace vonel::corpus {

namespace {

// Named columns keep the SELECTs below in step with read_target, which uses the same field list.
const std::string kTargetColumns = base::column_list(kTargetFields);

Target read_target(const db::Row& r) { return db::read_record(r, kTargetFields); }

}  // namespace

// Compares exactly, case included, and returns at the first match. The allowed values are gathered
// on the way, so the message shows the full set when none matched. The notebook uses it for its
// kinds as well.
void require_one_of(std::string_view what, std::string_view value, std::span<const std::string_view> allowed) {
  std::vector<std::string> listed;
  for (std::string_view a : allowed) {
    if (a == value) return;
    listed.emplace_back(a);
  }
  throw EngineError::corpus(
      fmt::format("invalid {} {}; must be one of {}", what, base::quoted(value), base::quoted(listed)));
}

// All checks come before the INSERT. Status and source fall back to "unassigned" and "manual" when
// the spec leaves them out, and the defaults pass through the same checks as given values.
int64_t Project::add_target(const TargetSpec& spec) {
  // SQLite would store a NaN as NULL and refuse it only through the NOT NULL constraint, and it
  // keeps infinities; neither is a time on the recording.
  if (!std::isfinite(spec.start_seconds) || !std::isfinite(spec.end_seconds))
    throw EngineError::corpus(fmt::format("target RoI times must be finite, got [{}, {}]",
                                          base::shortest(spec.start_seconds), base::shortest(spec.end_seconds)));
  // Relies on the finite check above: a comparison with NaN is false, so a NaN would pass here. A
  // region of no length, such as [2, 2], is refused along with a reversed one.
  if (spec.end_seconds <= spec.start_seconds)
    throw EngineError::corpus(fmt::format("target RoI must have end > start, got [{}, {}]",
                                          base::shortest(spec.start_seconds), base::shortest(spec.end_seconds)));
  const std::string status = spec.status.value_or("unassigned");
  require_one_of("target status", status, kTargetStatuses);
  const std::string source = spec.source.value_or("manual");
  // Only the first two entries of kTargetSources are compared, and the message spells them out, so
  // a further source needs a change here as well.
  if (source != kTargetSources[0] && source != kTargetSources[1])
    throw EngineError::corpus(
        fmt::format("target source must be 'manual' or 'criterion', got {}", base::quoted(source)));
  return conn_
      .prepare(
          "INSERT INTO target (bundle_id, start_seconds, end_seconds, target_type, status, source, "
          "criterion_id, note, extra) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9) RETURNING id")
      .bind(spec.bundle_id, spec.start_seconds, spec.end_seconds, spec.target_type, status, source,
            spec.criterion_id, spec.note, spec.extra)
      .one<int64_t>();
}

std::optional<Target> Project::get_target(int64_t id) {
  return conn_.prepare(fmt::format("SELECT {} FROM target WHERE id = ?1", kTargetColumns))
      .bind(id)
      .optional(read_target);
}

// Ordered by start time, with the id deciding between equal starts. next_target depends on this
// order for its idea of "next".
std::vector<Target> Project::targets(int64_t bundle_id) {
  return conn_
      .prepare(fmt::format("SELECT {} FROM target WHERE bundle_id = ?1 ORDER BY start_seconds, id", kTargetColumns))
      .bind(bundle_id)
      .all(read_target);
}

// Checks that the status is a known one, not that it follows from the current one: a "done" target
// can go straight back to "unassigned". Assignment rows are not touched.
void Project::update_target_status(int64_t id, std::string_view status) {
  require_one_of("target status", status, kTargetStatuses);
  const int64_t changed = conn_.execute(
      "UPDATE target SET status = ?1, updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now') WHERE id = ?2", status,
      id);
  // The id is the only condition, so no changed row means no such target.
  if (changed == 0) throw EngineError::corpus(fmt::format("no target with id {}", id));
}

// Passing nullopt clears the note.
void Project::set_target_note(int64_t id, const std::optional<std::string>& note) {
  const int64_t changed = conn_.execute(
      "UPDATE target SET note = ?1, updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now') WHERE id = ?2", note, id);
  if (changed == 0) throw EngineError::corpus(fmt::format("no target with id {}", id));
}

// Deleting an id that does not exist commits an empty change and is no error.
void Project::delete_target(int64_t id) {
  // Together: a target left behind without its assignments would look unassigned work.
  db::Transaction tx(conn_);
  conn_.execute("DELETE FROM assignment WHERE target_id = ?1", id);
  conn_.execute("DELETE FROM target WHERE id = ?1", id);
  tx.commit();
}

// Returns the earliest target whose status is in the list. The order of the list gives no
// priority: with a "flagged" target at 1 s and an "unassigned" one at 4 s, {"unassigned",
// "flagged"} returns the one at 1 s. An empty list finds nothing. The target is not claimed, so
// the same call returns it again until its status changes.
std::optional<Target> Project::next_target(int64_t bundle_id, const std::vector<std::string>& statuses) {
  for (Target& t : targets(bundle_id))
    for (const std::string& s : statuses)
      if (t.status == s) return std::move(t);
  return std::nullopt;
}

// A target with a status outside these five counts towards the total alone, so a status added to
// the vocabulary needs a branch here or the parts no longer add up to the total.
ProgressCounts Project::target_progress(int64_t bundle_id) {
  ProgressCounts c;
  for (const Target& t : targets(bundle_id)) {
    ++c.total;
    if (t.status == "unassigned") ++c.unassigned;
    else if (t.status == "assigned") ++c.assigned;
    else if (t.status == "in_progress") ++c.in_progress;
    else if (t.status == "done") ++c.done;
    else if (t.status == "flagged") ++c.flagged;
  }
  return c;
}

// Adds up the bundles one by one, with a target query for each. A new field in ProgressCounts must
// be added to this sum too, or it stays at its initial value for the project.
ProgressCounts Project::project_target_progress() {
  ProgressCounts sum;
  for (const Bundle& b : bundles()) {
    const ProgressCounts c = target_progress(b.id);
    sum.total += c.total;
    sum.unassigned += c.unassigned;
    sum.assigned += c.assigned;
    sum.in_progress += c.in_progress;
    sum.done += c.done;
    sum.flagged += c.flagged;
  }
  return sum;
}

}  // namespace vonel::corpus
