// Tiers: the type vocabulary and the operations that create, find, rename and delete tiers.
#include <array>

#include <fmt/format.h>

#include "corpus/project.hpp"
#include "base/utf8.hpp"
#include "error/error.hpp"
#include "error/refusal.hpp"

namespace vonel::corpus {

namespace {

// One tier type's three strings: the form stored in the database, the form shown in messages, and
// the table that holds its annotations.
struct TypeNames {
  std::string_view text, name, table;
};
// The row order must match the values of TierType: from_str turns a row's index into a Value, and
// the accessors index by that value. Moving a row would change what a stored type means. An empty
// table name marks a type without an annotation table.
constexpr std::array<TypeNames, 6> kTypes = {{
    {"interval", "Interval", "annotation_interval"},
    {"point", "Point", "annotation_point"},
    {"reference", "Reference", "annotation_reference"},
    {"continuous_numeric", "ContinuousNumeric", ""},
    {"continuous_vector", "ContinuousVector", ""},
    {"categorical_sampled", "CategoricalSampled", ""},
}};

const std::string kSelectTiers = "SELECT " + base::column_list(kTierFields) + " FROM tier";

}  // namespace

// Matches the stored form exactly, so "interval" is found but "Interval", the display form, is
// refused.
TierType TierType::from_str(std::string_view text) {
  for (size_t i = 0; i < kTypes.size(); ++i)
    if (kTypes[i].text == text) return TierType(static_cast<Value>(i));
  throw EngineError::corpus("unknown tier type: " + refusal::shown_argument(text));
}

std::string_view TierType::text() const { return kTypes[v_].text; }
std::string_view TierType::name() const { return kTypes[v_].name; }
std::string_view TierType::annotation_table() const { return kTypes[v_].table; }

// The type column's text; one that names no type (only a database altered elsewhere holds one)
// fails the whole read.
template <>
struct db::Column<TierType> {
  // Rethrows the failure as a database error that names the column, because the bad text came from
  // a row and not from the caller's argument.
  static TierType read(const Row& r, int col) {
    try {
      return TierType::from_str(r.get<std::string>(col));
    } catch (const EngineError& e) {
      throw EngineError::sqlite(
          fmt::format("Conversion error from type Text at index: {}, {}", col, e.display()));
    }
  }
};

static Tier read_tier(const db::Row& r) { return db::read_record(r, kTierFields); }

// The type is optional in the spec, so it is tested before it is dereferenced below. The name is
// stored as given, without the trimming that rename_tier does.
int64_t Project::add_tier(const TierSpec& spec) {
  if (!spec.type) throw EngineError::corpus("TierSpec.type is required");
  return conn_
      .prepare("INSERT INTO tier (bundle_id, name, type, parent_id, cardinality, schema, extra) "
               "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7) RETURNING id")
      .bind(spec.bundle_id, spec.name, spec.type->text(), spec.parent_id, spec.cardinality,
            spec.schema, spec.extra)
      .one<int64_t>();
}

Tier Project::get_tier(int64_t id) {
  return conn_.prepare(kSelectTiers + " WHERE id = ?1").bind(id).one(read_tier);
}

// nullopt means the tiers of all bundles, not those without a bundle.
std::vector<Tier> Project::tiers(std::optional<int64_t> bundle_id) {
  if (bundle_id)
    return conn_.prepare(kSelectTiers + " WHERE bundle_id = ?1 ORDER BY id")
        .bind(*bundle_id)
        .all(read_tier);
  return conn_.prepare(kSelectTiers + " ORDER BY id").all(read_tier);
}

// An exact comparison over the bundle's tiers in id order, so if a name occurs twice the older
// tier is returned.
std::optional<Tier> Project::tier_by_name(int64_t bundle_id, std::string_view name) {
  for (Tier& t : tiers(bundle_id))
    if (t.name == name) return std::move(t);
  return std::nullopt;
}

// Can be called repeatedly: the first call creates the tier and later ones return the same id. A
// tier of that name with another type is never converted; asking for a point tier where an
// interval tier exists throws.
int64_t Project::ensure_tier(int64_t bundle_id, std::string_view name, TierType type) {
  std::optional<Tier> existing = tier_by_name(bundle_id, name);
  if (!existing) return add_tier(TierSpec::make(bundle_id, name, type));
  if (existing->type == type) return existing->id;
  throw EngineError::corpus(fmt::format("tier {} exists with type {}, expected {}",
                                        base::quoted(name), existing->type.name(), type.name()));
}

// The trimmed name is what gets stored: " words " becomes "words". Lookups by name compare
// exactly, so later calls must use the trimmed form.
void Project::rename_tier(int64_t tier_id, std::string_view new_name) {
  std::string_view trimmed = base::trim_unicode_space(new_name);
  if (trimmed.empty()) throw EngineError::corpus("tier name must not be empty");
  if (conn_.execute("UPDATE tier SET name = ?1 WHERE id = ?2", trimmed, tier_id) == 0)
    throw EngineError::corpus(fmt::format("no tier with id {}", tier_id));
}

// Works in three steps: refuse if there are children, delete the rows in one transaction, then
// remove the sidecar file after the commit. The file goes last because a rollback can bring back
// rows but not a file.
void Project::delete_tier(int64_t tier_id) {
  const int64_t children =
      conn_.prepare("SELECT COUNT(*) FROM tier WHERE parent_id = ?1").bind(tier_id).one<int64_t>();
  // Children are refused, not deleted along with the parent, so a tree of tiers has to be taken
  // down from its leaves.
  if (children > 0)
    throw EngineError::corpus(fmt::format(
        "cannot delete tier {}: it has {} child tier(s); delete those first", tier_id, children));
  // Read now, because the derived_signal row that holds the path is among those deleted below.
  // Most steps do not depend on it: a tier without a derived signal just yields nullopt.
  const std::optional<std::string> sidecar =
      conn_.prepare("SELECT relative_path FROM derived_signal WHERE tier_id = ?1")
          .bind(tier_id)
          .optional<std::string>();
  // Declared outside the block so that the decision made inside the transaction outlives it. It
  // stays empty when there is no sidecar, and then there is no file to remove.
  std::optional<base::Entry> gone;
  {
    db::Transaction tx(conn_);
    // Rows that refer to the tier go before the tier itself. All three annotation tables are
    // cleared without looking at the tier's type, so a new annotation table needs a DELETE here
    // too.
    conn_.execute("DELETE FROM derived_signal WHERE tier_id = ?1", tier_id);
    conn_.execute("DELETE FROM annotation_interval WHERE tier_id = ?1", tier_id);
    conn_.execute("DELETE FROM annotation_point WHERE tier_id = ?1", tier_id);
    conn_.execute("DELETE FROM annotation_reference WHERE tier_id = ?1", tier_id);
    if (conn_.execute("DELETE FROM tier WHERE id = ?1", tier_id) == 0)
      throw EngineError::corpus(fmt::format("no tier with id {}", tier_id));  // rolls back
    // Which file goes is judged before the commit, so that a failure to judge undoes the delete
    // and a committed delete has nothing left that can fail.
    if (sidecar) gone = files_.row_file_to_remove(*sidecar, ProjectFolder::Sidecars);
    tx.commit();
  }
  // A file that another row names, already gone or not removable is left alone.
  ProjectFiles::remove_row_file(gone);
}

}  // namespace vonel::corpus
