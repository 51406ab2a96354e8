// Criteria stored by name; the rule document of a structured criterion is checked before it is
// stored.
#include "criteria/criterion_store.hpp"

#include <fmt/format.h>

#include "base/text.hpp"
#include "criteria/rule.hpp"
#include "error/error.hpp"
#include "error/refusal.hpp"

namespace vonel::criteria {

namespace {

const std::string kSelect = "SELECT " + base::column_list(kCriterionFields) + " FROM criterion";

Criterion read_criterion(const corpus::db::Row& r) { return corpus::db::read_record(r, kCriterionFields); }

}  // namespace

Criterion set_criterion(corpus::Project& project, std::string_view name,
                        const std::optional<std::string>& description, std::string_view kind,
                        std::string_view body, std::string_view target_tier) {
  if (kind != "structured" && kind != "python")
    throw EngineError::corpus(
        fmt::format("criterion kind must be 'structured' or 'python', got {}", refusal::quoted_argument(kind)));
  // Only the document's shape is checked here; expressions, patterns and tier names are first
  // used, and can first fail, when the criterion runs.
  if (kind == "structured") (void)CriterionRule::from_json(body);
  corpus::db::Connection& conn = project.conn();
  conn.execute(
      "INSERT INTO criterion (name, description, kind, body, target_tier, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, "
      "strftime('%Y-%m-%dT%H:%M:%fZ', 'now')) ON CONFLICT(name) DO UPDATE SET description = excluded.description, "
      "kind = excluded.kind, body = excluded.body, target_tier = excluded.target_tier, updated_at = "
      "strftime('%Y-%m-%dT%H:%M:%fZ', 'now')",
      name, description, kind, body, target_tier);
  std::optional<Criterion> stored =
      conn.prepare(fmt::format("{} WHERE name = ?1", kSelect)).bind(name).optional(read_criterion);
  if (!stored) throw EngineError::corpus("criterion missing after upsert");
  return std::move(*stored);
}

std::optional<Criterion> get_criterion(corpus::Project& project, int64_t id) {
  return project.conn().prepare(fmt::format("{} WHERE id = ?1", kSelect)).bind(id).optional(read_criterion);
}

Criterion criterion_named_by(corpus::Project& project, int64_t id) {
  std::optional<Criterion> c = get_criterion(project, id);
  if (!c) throw EngineError::refused(fmt::format("no criterion with id {}", id));
  return *std::move(c);
}

std::vector<Criterion> criteria(corpus::Project& project) {
  return project.conn().prepare(fmt::format("{} ORDER BY name", kSelect)).all(read_criterion);
}

void delete_criterion(corpus::Project& project, int64_t id) {
  project.conn().execute("DELETE FROM criterion WHERE id = ?1", id);
}

Criterion promote_entry_to_criterion(corpus::Project& project, int64_t entry_id, std::string_view name,
                                     std::string_view kind, std::string_view body, std::string_view target_tier) {
  project.notebook_entry(entry_id);  // refuses an unknown entry
  // The criterion and the stamp that records where it came from go together.
  corpus::db::Transaction tx(project.conn());
  Criterion criterion = set_criterion(project, name, std::nullopt, kind, body, target_tier);
  project.stamp_notebook_promotion(entry_id, "criterion", criterion.name);
  tx.commit();
  return criterion;
}

}  // namespace vonel::criteria
