/*
 * Turns toml++ nodes into typed values and throws a Refusal, a reason with a source position, when
 * a node does not fit. A reader wraps a record's node in Fields, fetches members with get after an
 * optional require, and converts them with text_of, texts_of or boolean_of, whose failures pass
 * through invalid_type to refuse. parse_document recasts syntax faults as the same type, so one
 * handler serves both, and located then renders the fault against the text that was parsed.
 */
#include "base/toml_record.hpp"

#include <cmath>

#include "base/number_text.hpp"
#include "base/text.hpp"
#include "base/toml_read.hpp"

namespace vonel::base::toml_record {

void refuse(const Node& at, std::string reason) { throw Refusal{std::move(reason), at.source().begin}; }

std::string describe(const Node& n) {
  switch (n.type()) {
    case toml::node_type::string:
      return "string " + base::quoted(n.as_string()->get());
    case toml::node_type::integer:
      return fmt::format("integer `{}`", n.as_integer()->get());
    case toml::node_type::floating_point: {
      // positional digits, with a decimal point on integral values
      const double v = n.as_floating_point()->get();
      std::string t = base::shortest(v);
      // Infinities and NaN contain no point either, so the finite test keeps them from becoming
      // `inf.0`.
      if (std::isfinite(v) && t.find('.') == std::string::npos) t += ".0";
      return fmt::format("floating point `{}`", t);
    }
    case toml::node_type::boolean:
      return fmt::format("boolean `{}`", n.as_boolean()->get());
    case toml::node_type::table:
      return "map";
    case toml::node_type::array:
      return "sequence";
    default:  // a date, a time or a date-time
      return "datetime";
  }
}

void invalid_type(const Node& n, std::string_view expected) {
  refuse(n, fmt::format("invalid type: {}, expected {}", describe(n), expected));
}

std::string located(std::string_view text, const Refusal& r) {
  // A position of 0 means none; taking it as 1 also keeps `column - 1` below from wrapping round
  // to a huge count.
  const uint32_t line = r.at.line ? r.at.line : 1;
  const uint32_t column = r.at.column ? r.at.column : 1;
  std::string_view rest = text;
  for (uint32_t i = 1; i < line && !rest.empty(); ++i) {
    const size_t nl = rest.find('\n');
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
  }
  std::string_view source_line = rest.substr(0, rest.find('\n'));
  if (!source_line.empty() && source_line.back() == '\r') source_line.remove_suffix(1);
  const std::string number = std::to_string(line);
  const std::string gutter(number.size(), ' ');
  return fmt::format("TOML parse error at line {}, column {}\n{} |\n{} | {}\n{} | {}^\n{}", line, column, gutter,
                     number, source_line, gutter, std::string(column - 1, ' '), r.reason);
}

toml::table parse_document(std::string_view text) {
  try {
    return parse_toml(text);
  } catch (const toml::parse_error& e) {
    throw Refusal{std::string(e.description()), e.source().begin};
  }
}

Fields::Fields(const Node& n, std::string_view record, std::span<const std::string_view> keys)
    : node_(n), keys_(keys) {
  if (const toml::array* a = n.as_array()) {
    // Only a longer array is refused; for a shorter one get returns null past its end.
    if (a->size() > keys.size())
      refuse(n, fmt::format("invalid length {}, expected struct {} with {} elements", a->size(), record,
                            keys.size()));
  } else if (!n.is_table()) {
    invalid_type(n, fmt::format("struct {}", record));
  }
}

const Node* Fields::get(size_t i) const {
  if (const toml::array* a = node_.as_array()) return i < a->size() ? a->get(i) : nullptr;
  // The constructor let only arrays and tables through, so as_table is not null here. The index
  // must be below the number of keys.
  return node_.as_table()->get(keys_[i]);
}

void Fields::require(size_t i) const {
  if (!get(i)) throw Refusal{fmt::format("missing field `{}`", keys_[i]), {1, 1}};
}

std::string text_of(const Node& n) {
  if (!n.is_string()) invalid_type(n, "a string");
  // invalid_type does not return, so the node is a string by now.
  return n.as_string()->get();
}

std::optional<std::string> optional_text_of(const Node* n) {
  if (!n) return std::nullopt;
  return text_of(*n);
}

std::vector<std::string> texts_of(const Node& n) {
  const toml::array* a = n.as_array();
  if (!a) invalid_type(n, "a sequence");
  std::vector<std::string> out;
  out.reserve(a->size());
  for (const Node& item : *a) out.push_back(text_of(item));
  return out;
}

bool boolean_of(const Node& n) {
  if (!n.is_boolean()) invalid_type(n, "a boolean");
  return n.as_boolean()->get();
}

}  // namespace vonel::base::toml_record
