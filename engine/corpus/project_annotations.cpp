// Interval, point and reference annotations: the checks that every insert runs, the listings,
// status updates, and tier merging.
#include <algorithm>

#include <fmt/format.h>

#include "corpus/annotation_batch.hpp"
#include "corpus/annotation_columns.hpp"
#include "corpus/project.hpp"
#include "error/error.hpp"

namespace vonel::corpus {

namespace {

// Stores, lists and merges the annotation rows of a project's tiers. A single insert resolves its
// tier, checks the parent link against that tier's cardinality, checks label and status where the
// kind has them, and only then writes, all in one transaction on the shared connection. Listings
// take their order from SQL, and merging builds on them: it loads the source rows into memory,
// sorts them, empties the destination and writes them back through a batch. Refusals are thrown as
// EngineError, so control leaves before the commit is reached.
Interval read_interval(const db::Row& r) { return db::read_record(r, kIntervalFields); }
Point read_point(const db::Row& r) { return db::read_record(r, kPointFields); }
Reference read_reference(const db::Row& r) { return db::read_record(r, kReferenceFields); }

// Table names are spliced into statement text, so only these three may ever get there.
bool is_annotation_table(std::string_view table) {
  return table == "annotation_interval" || table == "annotation_point" ||
         table == "annotation_reference";
}

// The checks and the insert of one annotation read and write as one unit: no other connection can
// slip a change in between, and the database's locks are taken once instead of per statement.
// Inside a caller's unit (a tier merge, an import) it joins that unit: its one write comes last.
template <class F>
int64_t as_one_unit(db::Connection& conn, F&& body) {
  db::Transaction tx(conn, db::Transaction::Nesting::Join);
  // A throw from body skips the commit, so a refused check leaves nothing of this unit committed.
  const int64_t id = body();
  tx.commit();
  return id;
}

// One row through its table's insert, returning its id.
template <class Columns, class Spec>
int64_t insert_one(db::Connection& conn, const Spec& spec) {
  db::Statement st = conn.prepare(detail::insert_returning_id<Columns>());
  // The statement text and the bound values both come from Columns, starting at parameter 1, so
  // the two must list the columns in the same order.
  Columns::bind(st, 1, spec);
  return st.one<int64_t>();
}

}  // namespace

int64_t Project::add_interval(const IntervalSpec& spec) {
  // Needs nothing but the spec, so it runs before a transaction is opened.
  check_times(spec);
  return as_one_unit(conn_, [&] {
    const Tier tier = annotation_tier(*this, spec.tier_id, TierType::Interval);
    // Must run before the insert: the one_to_one check counts existing children, and a row already
    // written would count itself and be refused.
    enforce_cardinality(tier, "annotation_interval", spec.parent_annotation_id);
    validate_annotation(tier.name, spec.label, spec.status);
    return insert_one<detail::IntervalColumns>(conn_, spec);
  });
}

int64_t Project::add_point(const PointSpec& spec) {
  check_times(spec);
  return as_one_unit(conn_, [&] {
    const Tier tier = annotation_tier(*this, spec.tier_id, TierType::Point);
    enforce_cardinality(tier, "annotation_point", spec.parent_annotation_id);
    validate_annotation(tier.name, spec.label, spec.status);
    return insert_one<detail::PointColumns>(conn_, spec);
  });
}

// A reference passes through neither check_times nor validate_annotation; the tier lookup and the
// cardinality check are all that stand before its insert.
int64_t Project::add_reference(const ReferenceSpec& spec) {
  return as_one_unit(conn_, [&] {
    const Tier tier = annotation_tier(*this, spec.tier_id, TierType::Reference);
    enforce_cardinality(tier, "annotation_reference", spec.parent_annotation_id);
    return insert_one<detail::ReferenceColumns>(conn_, spec);
  });
}

namespace {

// The column list comes from the same field table that read_interval decodes with, so the two stay
// in step. Ordering by id after the start gives intervals with equal starts a fixed order.
const std::string kIntervalsOfTier = "SELECT " + base::column_list(kIntervalFields) +
                                     " FROM annotation_interval WHERE tier_id = ?1 ORDER BY start_seconds, id";
const std::string kPointsOfTier = "SELECT " + base::column_list(kPointFields) +
                                  " FROM annotation_point WHERE tier_id = ?1 ORDER BY time_seconds, id";
const std::string kReferencesOfTier = "SELECT " + base::column_list(kReferenceFields) +
                                      " FROM annotation_reference WHERE tier_id = ?1 ORDER BY id";

}  // namespace

std::vector<Interval> Project::intervals(int64_t tier_id) {
  return conn_.prepare(kIntervalsOfTier).bind(tier_id).all(read_interval);
}

// Hands over one row at a time instead of building a vector. The Interval given to take is a
// temporary, so a callback that wants to keep it must copy it.
void Project::each_interval(int64_t tier_id, const std::function<void(const Interval&)>& take) {
  db::Statement rows = conn_.prepare(kIntervalsOfTier);
  rows.bind(tier_id);
  while (rows.step()) take(read_interval(rows.row()));
}

std::vector<Point> Project::points(int64_t tier_id) {
  return conn_.prepare(kPointsOfTier).bind(tier_id).all(read_point);
}

void Project::each_point(int64_t tier_id, const std::function<void(const Point&)>& take) {
  db::Statement rows = conn_.prepare(kPointsOfTier);
  rows.bind(tier_id);
  while (rows.step()) take(read_point(rows.row()));
}

std::vector<Reference> Project::references_for(int64_t tier_id) {
  return conn_
      .prepare(kReferencesOfTier)
      .bind(tier_id)
      .all(read_reference);
}

void Project::set_interval_status(int64_t id, const std::optional<std::string>& status,
                                  const std::optional<std::string>& note) {
  if (status) validate_status(*status);
  // Both columns are written on every call, so a caller changing only the status must pass the
  // current note again. Zero changed rows means the id does not exist.
  if (conn_.execute("UPDATE annotation_interval SET status = ?2, note = ?3 WHERE id = ?1", id,
                    status, note) == 0)
    throw EngineError::corpus(fmt::format("no interval annotation with id {}", id));
}

void Project::set_point_status(int64_t id, const std::optional<std::string>& status,
                               const std::optional<std::string>& note) {
  if (status) validate_status(*status);
  // The id is looked up among points alone; an interval's id is not meaningful here.
  if (conn_.execute("UPDATE annotation_point SET status = ?2, note = ?3 WHERE id = ?1", id,
                    status, note) == 0)
    throw EngineError::corpus(fmt::format("no point annotation with id {}", id));
}

// Decides in steps: whether the tier has a parent tier, whether a parent was given, whether that
// parent exists there, and last how many children it may have. The table argument is the child's
// own table, not the parent's.
void Project::enforce_cardinality(const Tier& tier, std::string_view table,
                                  std::optional<int64_t> parent_annotation_id) {
  VONEL_ASSERT(is_annotation_table(table));
  if (!tier.parent_id) {
    if (parent_annotation_id)
      throw EngineError::cardinality(fmt::format(
          "tier {} has no parent_tier but parent_annotation_id was provided", tier.id));
    return;
  }
  const int64_t parent_tier_id = *tier.parent_id;
  // A missing cardinality and "none" mean the same: the parent may be left out, but one that is
  // given still has to pass the lookup below.
  const bool unconstrained = !tier.cardinality || *tier.cardinality == "none";
  if (!parent_annotation_id) {
    if (unconstrained) return;
    throw EngineError::cardinality(fmt::format(
        "tier {} has parent tier {}; parent_annotation_id is required", tier.id, parent_tier_id));
  }
  const int64_t parent = *parent_annotation_id;
  const Tier parent_tier = get_tier(parent_tier_id);
  if (parent_tier.type.is_dense())
    throw EngineError::cardinality(
        fmt::format("parent tier {} is dense ({}); only sparse tiers can be parents in B2",
                    parent_tier.id, parent_tier.type.name()));
  const std::string_view parent_table = parent_tier.type.annotation_table();
  // Matching on tier as well as id refuses a parent from the wrong tier: with parent tier 2,
  // annotation 7 stored in tier 3 gives a count of 0.
  const int64_t found =
      conn_.prepare(fmt::format("SELECT COUNT(*) FROM {} WHERE id = ?1 AND tier_id = ?2", parent_table))
          .bind(parent, parent_tier_id)
          .one<int64_t>();
  if (found == 0)
    throw EngineError::cardinality(fmt::format("parent annotation {} not found in tier {} (table {})",
                                               parent, parent_tier_id, parent_table));
  if (asks_only_a_parent(tier)) return;
  // This dereference relies on asks_only_a_parent having already returned for a tier without a
  // cardinality.
  const std::string& card = *tier.cardinality;
  if (card == "one_to_one") {
    // The first child of a parent finds 0 siblings and passes; a second finds 1 and is refused.
    const int64_t siblings =
        conn_.prepare(fmt::format(
                 "SELECT COUNT(*) FROM {} WHERE tier_id = ?1 AND parent_annotation_id = ?2", table))
            .bind(tier.id, parent)
            .one<int64_t>();
    if (siblings > 0)
      throw EngineError::cardinality(fmt::format(
          "one_to_one violation: tier {} already has a child for parent annotation {}", tier.id,
          parent));
    return;
  }
  if (card == "many_to_one")
    throw EngineError::cardinality("many_to_one cardinality is not supported until B-cluster follow-up");
  throw EngineError::cardinality("unknown cardinality " + base::quoted(card));
}

uint64_t Project::merge_tiers(int64_t bundle_id, const std::vector<std::string>& source_tier_names,
                              std::string_view dest_tier_name) {
  if (source_tier_names.empty()) throw EngineError::corpus("merge_tiers: no source tiers");
  std::vector<Tier> sources;
  sources.reserve(source_tier_names.size());
  for (const std::string& name : source_tier_names) {
    std::optional<Tier> t = tier_by_name(bundle_id, name);
    if (!t)
      throw EngineError::corpus(
          fmt::format("merge_tiers: no tier {} on bundle {}", base::quoted(name), bundle_id));
    sources.push_back(std::move(*t));
  }
  // The first source sets the type for the whole merge; front() is valid because an empty list was
  // refused above.
  const TierType type = sources.front().type;
  if (type != TierType::Interval && type != TierType::Point)
    throw EngineError::corpus("merge_tiers: only interval/point tiers can be merged");
  for (const Tier& t : sources)
    if (t.type != type) throw EngineError::corpus("merge_tiers: all source tiers must share one type");

  // Everything from here on is one unit: a refused annotation must not leave the destination
  // emptied or half filled (it may itself be one of the sources).
  db::Transaction tx(conn_);
  const int64_t dest = ensure_tier(bundle_id, dest_tier_name, type);
  uint64_t written = 0;
  if (type == TierType::Interval) {
    std::vector<Interval> all;
    for (const Tier& t : sources) {
      // Every source is read before the delete below, so when the destination is also a source its
      // rows survive in this vector.
      std::vector<Interval> part = intervals(t.id);
      all.insert(all.end(), part.begin(), part.end());
    }
    // An unordered start comparison (never with stored values, which are never NaN) falls
    // through to the end comparison.
    std::stable_sort(all.begin(), all.end(), [](const Interval& a, const Interval& b) {
      // For example, 1.0–2.0 from one source with 0.5–3.0 and 1.0–1.5 from another sort to
      // 0.5–3.0, 1.0–1.5, 1.0–2.0. Full ties keep the order of the source names.
      if (a.start_seconds < b.start_seconds) return true;
      if (b.start_seconds < a.start_seconds) return false;
      return a.end_seconds < b.end_seconds;
    });
    // The merge replaces the destination's content rather than adding to it, even when the
    // destination is not among the sources.
    conn_.execute("DELETE FROM annotation_interval WHERE tier_id = ?1", dest);
    AnnotationBatch batch(*this);
    for (Interval& a : all) {
      // Times, label, status and note are carried over; the parent link is not copied, and the
      // rows are inserted anew under the destination tier.
      IntervalSpec s;
      s.tier_id = dest;
      s.start_seconds = a.start_seconds;
      s.end_seconds = a.end_seconds;
      s.label = std::move(a.label);
      s.status = std::move(a.status);
      s.note = std::move(a.note);
      batch.add(std::move(s));
      ++written;
    }
    // Has to come before the outer commit, which is what makes the delete and the new rows
    // permanent together.
    batch.commit();
  } else {
    std::vector<Point> all;
    for (const Tier& t : sources) {
      std::vector<Point> part = points(t.id);
      all.insert(all.end(), part.begin(), part.end());
    }
    // Points with equal times keep the order of the source names, and within one source the id
    // order of the listing.
    std::stable_sort(all.begin(), all.end(),
                     [](const Point& a, const Point& b) { return a.time_seconds < b.time_seconds; });
    conn_.execute("DELETE FROM annotation_point WHERE tier_id = ?1", dest);
    AnnotationBatch batch(*this);
    for (Point& a : all) {
      PointSpec s;
      s.tier_id = dest;
      s.time_seconds = a.time_seconds;
      s.label = std::move(a.label);
      s.status = std::move(a.status);
      s.note = std::move(a.note);
      batch.add(std::move(s));
      ++written;
    }
    batch.commit();
  }
  tx.commit();
  // Counts the annotations handed to the batch; it is 0 when the sources are empty, and the
  // destination then ends up empty too.
  return written;
}

}  // namespace vonel::corpus
