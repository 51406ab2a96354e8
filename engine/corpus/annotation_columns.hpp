// The insert of each annotation table: its columns and their parameters in one place, shared by
// the one-row adds of Project and by AnnotationBatch's multi-row statements.
#pragma once

#include <string>
#include <string_view>

#include "corpus/annotations.hpp"
#include "corpus/db.hpp"

namespace vonel::corpus::detail {

// "INSERT INTO t (c1, ..., cm) VALUES (?, ..., ?), ..." with `rows` groups of `columns` parameters.
inline std::string multi_row_insert(std::string_view head, int columns, size_t rows) {
  std::string group = "(?";
  for (int c = 1; c < columns; ++c) group += ", ?";
  group += ")";
  std::string sql;
  sql.reserve(head.size() + 8 + rows * (group.size() + 2));
  sql.append(head).append(" VALUES ");
  for (size_t r = 0; r < rows; ++r) {
    if (r) sql += ", ";
    sql += group;
  }
  return sql;
}

// The columns and parameters of each table's insert, in the order of the one-row adds.
struct IntervalColumns {
  static constexpr std::string_view head =
      "INSERT INTO annotation_interval (tier_id, start_seconds, end_seconds, label, "
      "parent_annotation_id, status, note, processing_run_id, extra)";
  static constexpr int count = 9;
  static void bind(db::Statement& st, int first, const IntervalSpec& s) {
    st.bind_from(first, s.tier_id, s.start_seconds, s.end_seconds, s.label, s.parent_annotation_id,
                 s.status, s.note, s.processing_run_id, s.extra);
  }
};

struct PointColumns {
  static constexpr std::string_view head =
      "INSERT INTO annotation_point (tier_id, time_seconds, label, parent_annotation_id, status, "
      "note, processing_run_id, extra)";
  static constexpr int count = 8;
  static void bind(db::Statement& st, int first, const PointSpec& s) {
    st.bind_from(first, s.tier_id, s.time_seconds, s.label, s.parent_annotation_id, s.status, s.note,
                 s.processing_run_id, s.extra);
  }
};

struct ReferenceColumns {
  static constexpr std::string_view head =
      "INSERT INTO annotation_reference (tier_id, target_kind, target_id, label, "
      "parent_annotation_id, extra)";
  static constexpr int count = 6;
  static void bind(db::Statement& st, int first, const ReferenceSpec& s) {
    st.bind_from(first, s.tier_id, s.target_kind, s.target_id, s.label, s.parent_annotation_id, s.extra);
  }
};

// The one-row insert of a table, returning the new row's id.
template <class Columns>
const std::string& insert_returning_id() {
  static const std::string sql = multi_row_insert(Columns::head, Columns::count, 1) + " RETURNING id";
  return sql;
}

}  // namespace vonel::corpus::detail
