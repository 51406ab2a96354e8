// Assignments of campaign targets to annotators: by hand, or dealt at random from a seed over a
// roster; and each annotator's progress. An assignment moves an unassigned target to "assigned",
// and losing its last assignment moves an "assigned" target back.
#include <algorithm>
#include <map>

#include <fmt/format.h>

#include "corpus/project.hpp"
#include "base/utf8.hpp"
#include "error/error.hpp"

namespace vonel::corpus {

namespace {

constexpr const char* kEmptyAnnotator = "assignment annotator is empty";

Assignment read_assignment(const db::Row& r) { return db::read_record(r, kAssignmentFields); }

const std::string kSelectAssignmentsOfBundle =
    "SELECT " + base::column_list(kAssignmentFields, "a.") +
    " FROM assignment a JOIN target t ON a.target_id = t.id WHERE t.bundle_id = ?1 ORDER BY a.target_id, a.id";
const std::string kSelectAssignmentsOfTarget =
    "SELECT " + base::column_list(kAssignmentFields) + " FROM assignment WHERE target_id = ?1 ORDER BY id";

bool blank(std::string_view text) { return base::trim_unicode_space(text).empty(); }

// SplitMix64 (Steele, Lea and Flood): a 64-bit state advanced by the golden-ratio increment and
// mixed into each draw. Fully specified, so a seed deals the same way everywhere.
class SplitMix64 {
 public:
  explicit SplitMix64(uint64_t seed) : state_(seed) {}
  uint64_t next() {
    state_ += 0x9E3779B97F4A7C15ull;
    uint64_t z = state_;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }

 private:
  uint64_t state_;
};

}  // namespace

std::vector<int64_t> seeded_shuffle(std::vector<int64_t> ids, int64_t seed) {
  SplitMix64 rng(static_cast<uint64_t>(seed));
  for (size_t i = ids.size(); i >= 2; --i) {
    // The high half of draw x i lies in [0, i) (Lemire's multiply-shift, without rejection).
    const auto j = static_cast<size_t>((static_cast<unsigned __int128>(rng.next()) * i) >> 64);
    std::swap(ids[i - 1], ids[j]);
  }
  return ids;
}

int64_t Project::add_assignment(const AssignmentSpec& spec) {
  const std::string role = spec.role.value_or("primary");
  require_one_of("assignment role", role, kAssignmentRoles);
  const std::string status = spec.status.value_or("assigned");
  require_one_of("assignment status", status, kAssignmentStatuses);
  if (blank(spec.annotator)) throw EngineError::corpus(kEmptyAnnotator);
  std::optional<Target> target = get_target(spec.target_id);
  if (!target) throw EngineError::corpus(fmt::format("no target with id {}", spec.target_id));
  // The row and the target's move to "assigned" go together.
  db::Transaction tx(conn_);
  const int64_t id = insert_assignment(*target, spec.annotator, role, status, spec.seed);
  tx.commit();
  return id;
}

int64_t Project::insert_assignment(const Target& target, std::string_view annotator, std::string_view role,
                                   std::string_view status, std::optional<int64_t> seed) {
  const int64_t id = conn_
                         .prepare("INSERT INTO assignment (target_id, annotator, role, status, seed) VALUES "
                                  "(?1, ?2, ?3, ?4, ?5) RETURNING id")
                         .bind(target.id, annotator, role, status, seed)
                         .one<int64_t>();
  if (target.status == "unassigned") update_target_status(target.id, "assigned");
  return id;
}

std::vector<Assignment> Project::assignments(int64_t bundle_id) {
  return conn_
      .prepare(kSelectAssignmentsOfBundle)
      .bind(bundle_id)
      .all(read_assignment);
}

std::vector<Assignment> Project::assignments_for_target(int64_t target_id) {
  return conn_
      .prepare(kSelectAssignmentsOfTarget)
      .bind(target_id)
      .all(read_assignment);
}

void Project::update_assignment_status(int64_t id, std::string_view status) {
  require_one_of("assignment status", status, kAssignmentStatuses);
  const int64_t changed = conn_.execute(
      "UPDATE assignment SET status = ?1, updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now') WHERE id = ?2",
      status, id);
  if (changed == 0) throw EngineError::corpus(fmt::format("no assignment with id {}", id));
}

void Project::set_assignment_annotator(int64_t id, std::string_view annotator) {
  if (blank(annotator)) throw EngineError::corpus(kEmptyAnnotator);
  const int64_t changed = conn_.execute(
      "UPDATE assignment SET annotator = ?1, updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now') WHERE id = ?2",
      annotator, id);
  if (changed == 0) throw EngineError::corpus(fmt::format("no assignment with id {}", id));
}

void Project::delete_assignment(int64_t id) {
  std::optional<int64_t> target_id =
      conn_.prepare("SELECT target_id FROM assignment WHERE id = ?1").bind(id).optional<int64_t>();
  if (!target_id) return;
  // The delete and the target's move back to "unassigned" go together.
  db::Transaction tx(conn_);
  conn_.execute("DELETE FROM assignment WHERE id = ?1", id);
  const int64_t left =
      conn_.prepare("SELECT COUNT(*) FROM assignment WHERE target_id = ?1").bind(*target_id).one<int64_t>();
  if (left == 0) {
    std::optional<Target> target = get_target(*target_id);
    if (target && target->status == "assigned") update_target_status(*target_id, "unassigned");
  }
  tx.commit();
}

uint64_t Project::assign_targets_randomly(int64_t bundle_id, const std::vector<std::string>& annotators,
                                          int64_t seed, const std::optional<std::string>& role) {
  if (std::all_of(annotators.begin(), annotators.end(), [](const std::string& a) { return blank(a); }))
    throw EngineError::corpus("assign_targets_randomly: empty roster");
  // Every roster entry takes part in the dealing, so a blank one is refused before anything is
  // dealt rather than when its turn comes.
  if (std::any_of(annotators.begin(), annotators.end(), [](const std::string& a) { return blank(a); }))
    throw EngineError::corpus(kEmptyAnnotator);
  const std::string dealt_role = role.value_or("primary");
  require_one_of("assignment role", dealt_role, kAssignmentRoles);

  std::vector<int64_t> ids;
  std::map<int64_t, Target> unassigned;
  for (Target& t : targets(bundle_id))
    if (t.status == "unassigned") {
      ids.push_back(t.id);
      unassigned.emplace(t.id, std::move(t));
    }
  if (ids.empty()) return 0;
  ids = seeded_shuffle(std::move(ids), seed);

  // One unit: a failure part-way (a database refusal) deals nothing at all, so that running it
  // again deals the same targets the same way.
  db::Transaction tx(conn_);
  for (size_t k = 0; k < ids.size(); ++k)
    insert_assignment(unassigned.at(ids[k]), annotators[k % annotators.size()], dealt_role, "assigned", seed);
  tx.commit();
  return ids.size();
}

std::vector<AnnotatorProgress> Project::assignment_progress() {
  std::map<std::string, AnnotatorProgress> by_annotator;  // std::string orders by bytes
  for (const Bundle& b : bundles())
    for (const Assignment& a : assignments(b.id)) {
      AnnotatorProgress& p = by_annotator.try_emplace(a.annotator, AnnotatorProgress{a.annotator}).first->second;
      if (a.status == "assigned") ++p.assigned;
      else if (a.status == "in_progress") ++p.in_progress;
      else if (a.status == "done") ++p.done;
    }
  std::vector<AnnotatorProgress> out;
  out.reserve(by_annotator.size());
  for (auto& [name, p] : by_annotator) out.push_back(std::move(p));
  return out;
}

}  // namespace vonel::corpus
