#include "corpus/annotation_batch.hpp"

#include <algorithm>
#include <cmath>
#include <type_traits>

#include <fmt/format.h>

#include "base/number_text.hpp"
#include "corpus/annotation_columns.hpp"
#include "corpus/project.hpp"
#include "error/error.hpp"

namespace vonel::corpus {

namespace {

using detail::IntervalColumns;
using detail::multi_row_insert;
using detail::PointColumns;
using detail::ReferenceColumns;

// Inserts the rows in order, AnnotationBatch::kRowsPerStatement to a statement, and empties the
// list once they are in (a failed statement leaves it as it was).
template <class Columns, class Spec>
void insert_rows(db::Connection& conn, std::vector<Spec>& rows) {
  const size_t full = AnnotationBatch::kRowsPerStatement;
  // The full statement's text is built once; the last, shorter one is built when it comes.
  static const std::string full_sql = multi_row_insert(Columns::head, Columns::count, full);
  for (size_t at = 0; at < rows.size(); at += full) {
    const size_t n = std::min(full, rows.size() - at);
    db::Statement st = conn.prepare(n == full ? full_sql : multi_row_insert(Columns::head, Columns::count, n));
    for (size_t i = 0; i < n; ++i) Columns::bind(st, static_cast<int>(i) * Columns::count + 1, rows[at + i]);
    st.run();
  }
  rows.clear();
}

void check_tier_type(const Tier& tier, TierType expected) {
  if (tier.type != expected)
    throw EngineError::corpus(fmt::format("tier {} is type {}; expected {}", tier.id, tier.type.name(),
                                          expected.name()));
}

}  // namespace

void check_times(const IntervalSpec& spec) {
  // SQLite stores a NaN as NULL, which only the NOT NULL constraint would refuse, and it keeps an
  // infinity, which no exchange format can carry.
  if (!std::isfinite(spec.start_seconds) || !std::isfinite(spec.end_seconds))
    throw EngineError::refused(fmt::format("interval times must be finite, got [{}, {}]",
                                           base::shortest(spec.start_seconds), base::shortest(spec.end_seconds)));
}

void check_times(const PointSpec& spec) {
  if (!std::isfinite(spec.time_seconds))
    throw EngineError::refused(
        fmt::format("point time must be finite, got {}", base::shortest(spec.time_seconds)));
}

bool asks_only_a_parent(const Tier& tier) {
  return !tier.cardinality || *tier.cardinality == "none" || *tier.cardinality == "one_to_many";
}

Tier annotation_tier(Project& project, int64_t tier_id, TierType expected) {
  Tier tier = project.get_tier(tier_id);
  check_tier_type(tier, expected);
  return tier;
}

AnnotationBatch::AnnotationBatch(Project& project)
    : project_(project), tx_(project.conn()), rules_(project) {}

const Tier& AnnotationBatch::tier(int64_t tier_id, TierType expected) {
  // Read once; the type is checked for every row, since each names the type it expects.
  auto it = tiers_.find(tier_id);
  if (it == tiers_.end()) it = tiers_.emplace(tier_id, project_.get_tier(tier_id)).first;
  check_tier_type(it->second, expected);
  return it->second;
}

template <class Spec>
void AnnotationBatch::check(const Spec& spec, TierType type, bool parent_written) {
  try {
    if constexpr (!std::is_same_v<Spec, ReferenceSpec>) check_times(spec);
    const Tier& t = tier(spec.tier_id, type);
    // A parent the caller wrote to the parent tier itself is there: for a tier that asks nothing
    // more of it, the cardinality holds.
    const bool holds = parent_written && spec.parent_annotation_id && t.parent_id && asks_only_a_parent(t);
    if (!holds) {
      // The parent annotation and its one-to-one siblings are looked up in the database, where
      // the rows before this one must be by then.
      if (spec.parent_annotation_id) flush();
      project_.enforce_cardinality(t, type.annotation_table(), spec.parent_annotation_id);
    }
    if constexpr (!std::is_same_v<Spec, ReferenceSpec>) rules_.check(t.name, spec.label, spec.status);
  } catch (...) {
    flush();
    throw;
  }
}

template <class Spec>
void AnnotationBatch::add_row(Spec spec, TierType type, Table table, std::vector<Spec>& rows,
                              bool parent_written) {
  check(spec, type, parent_written);
  // The rows of another table are written first, so that the audit rows keep the order of the adds.
  if (pending_ != table) flush();
  pending_ = table;
  rows.push_back(std::move(spec));
  if (rows.size() == kRowsPerStatement) flush();
}

void AnnotationBatch::add(IntervalSpec spec) {
  add_row(std::move(spec), TierType::Interval, Table::Interval, intervals_);
}

void AnnotationBatch::add(PointSpec spec) { add_row(std::move(spec), TierType::Point, Table::Point, points_); }

void AnnotationBatch::add(ReferenceSpec spec) {
  add_row(std::move(spec), TierType::Reference, Table::Reference, references_);
}

void AnnotationBatch::add(ReferenceSpec spec, ParentWritten) {
  add_row(std::move(spec), TierType::Reference, Table::Reference, references_, true);
}

void AnnotationBatch::flush() {
  db::Connection& conn = project_.conn();
  switch (pending_) {
    case Table::Interval: insert_rows<IntervalColumns>(conn, intervals_); break;
    case Table::Point: insert_rows<PointColumns>(conn, points_); break;
    case Table::Reference: insert_rows<ReferenceColumns>(conn, references_); break;
    case Table::None: break;
  }
}

void AnnotationBatch::commit() {
  flush();
  tx_.commit();
}

}  // namespace vonel::corpus
