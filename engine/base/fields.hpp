// A record declared once, as the table of its fields in the order they are stored and shown: each
// field's name (its column and its Python property), the member that holds it, and what it means.
// The readers of the record take everything from the table: the database its column list and its
// row reader (corpus/db.hpp), the Python binding its properties, their docs and types, and its
// repr (bindings/kit/class.hpp); the stubs are printed from the properties. How a value is stored
// and shown follows from the member's type (its kind): a number, a text, an optional one, or a
// type with a column form of its own (corpus::TierType, corpus::Calibration).
//
//   inline constexpr auto kSpeakerFields = base::field_table(
//       base::field("id", &Speaker::id, "Speaker id."),
//       base::field("name", &Speaker::name, "Name or pseudonymous identifier."), ...);
//
// A new field is then its member, its line in the table and the migration that adds its column.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

namespace vonel::base {

template <class R, class M>
struct Field {
  using Record = R;
  using Member = M;
  const char* name;  // the column and the Python property
  M R::*member;
  const char* doc;   // what the field means, as its reader is told
};

template <class R, class M>
constexpr Field<R, M> field(const char* name, M R::*member, const char* doc) {
  return {name, member, doc};
}

template <class... F>
constexpr std::tuple<F...> field_table(F... f) {
  return {f...};
}

// The record type of a table of fields.
template <class Table>
using RecordOf = typename std::tuple_element_t<0, Table>::Record;

// Calls visit(field, index) for each field of the table, in order.
template <class Table, class Visit>
constexpr void for_each_field(const Table& table, Visit&& visit) {
  [&]<size_t... I>(std::index_sequence<I...>) {
    (visit(std::get<I>(table), I), ...);
  }(std::make_index_sequence<std::tuple_size_v<Table>>{});
}

// The index of the field named `name`, or the number of fields when none is.
template <class Table>
constexpr size_t field_index(const Table& table, std::string_view name) {
  size_t found = std::tuple_size_v<Table>;
  for_each_field(table, [&](const auto& f, size_t i) {
    if (found == std::tuple_size_v<Table> && name == f.name) found = i;
  });
  return found;
}

// "id, name, ...": the fields' columns in order, for a SELECT that reads the record; each one
// qualified by `table_alias` where the SELECT joins tables ("a." gives "a.id, a.name, ...").
template <class Table>
std::string column_list(const Table& table, std::string_view table_alias = {}) {
  std::string out;
  for_each_field(table, [&](const auto& f, size_t i) {
    if (i) out += ", ";
    out.append(table_alias).append(f.name);
  });
  return out;
}

}  // namespace vonel::base
