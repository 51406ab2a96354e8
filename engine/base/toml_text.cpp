/*
 * Writes toml++ data back as TOML text. document hands the table to write_table, which formats
 * names with key and plain values with value, and appends the lines to a Writer whose string take
 * finally moves out. Nested tables recurse in write_table when they get a header, and in value
 * when they sit inside an array. Code that drives a Writer directly must write a table's own lines
 * before the next header, since a line belongs to the header last written.
 */
#include "base/toml_text.hpp"

#include <algorithm>
#include <cmath>
#include <sstream>

#include <fmt/format.h>

#include "base/number_text.hpp"

namespace vonel::base::toml_text {

std::string basic_string(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  for (const char ch : text) {
    // Where char is signed, UTF-8 bytes from 0x80 up are negative and would pass the `< 0x20`
    // test; as unsigned they are copied unchanged.
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      default:
        if (c < 0x20 || c == 0x7F)
          out += fmt::format("\\u{:04X}", c);
        else
          out.push_back(ch);
    }
  }
  out.push_back('"');
  return out;
}

std::string key(std::string_view text) {
  // all_of is true for an empty range, so emptiness is tested first; an empty key must be quoted.
  const bool bare = !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
  });
  return bare ? std::string(text) : basic_string(text);
}

namespace {

std::string float_text(double v) {
  if (std::isnan(v)) return "nan";
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  return base::debug_float(v);  // always with a point or an exponent, as a TOML float must be
}

template <class T>
std::string streamed(const T& v) {
  std::ostringstream out;
  out << v;
  return std::move(out).str();
}

}  // namespace

std::string value(const toml::node& node) {
  switch (node.type()) {
    // type() has already settled the kind, so the optionals in these cases hold a value.
    case toml::node_type::string: return basic_string(*node.value<std::string_view>());
    case toml::node_type::integer: return std::to_string(*node.value<int64_t>());
    case toml::node_type::floating_point: return float_text(*node.value<double>());
    case toml::node_type::boolean: return *node.value<bool>() ? "true" : "false";
    case toml::node_type::date: return streamed(*node.value<toml::date>());
    case toml::node_type::time: return streamed(*node.value<toml::time>());
    case toml::node_type::date_time: return streamed(*node.value<toml::date_time>());
    case toml::node_type::array: {
      std::string out = "[";
      bool first = true;
      for (const toml::node& item : *node.as_array()) {
        if (!first) out += ", ";
        first = false;
        out += value(item);
      }
      return out + "]";
    }
    case toml::node_type::table: {
      const toml::table& t = *node.as_table();
      if (t.empty()) return "{}";
      std::string out = "{ ";
      bool first = true;
      for (const auto& [k, v] : t) {
        if (!first) out += ", ";
        first = false;
        out += key(k.str()) + " = " + value(v);
      }
      return out + " }";
    }
    case toml::node_type::none: break;
  }
  return "\"\"";
}

namespace {

// Two passes, because a plain value written after a sub-table's header would be read as part of
// that sub-table. An array of tables counts as a plain value here and comes out inline, as in `a =
// [{ b = 1 }]`.
void write_table(Writer& out, const toml::table& table, const std::string& header) {
  for (const auto& [k, v] : table)
    if (!v.is_table()) out.line(key(k.str()), value(v));
  for (const auto& [k, v] : table) {
    if (!v.is_table()) continue;
    // Each part is quoted on its own before joining: table `b.c` inside `a` gives `a."b.c"`, which
    // stays two levels deep.
    const std::string name = header.empty() ? key(k.str()) : header + "." + key(k.str());
    // Written even for an empty sub-table, which would otherwise vanish from the document.
    out.header(name);
    write_table(out, *v.as_table(), name);
  }
}

}  // namespace

std::string document(const toml::table& table) {
  Writer out;
  write_table(out, table, "");
  return out.take();
}

// The first header of a document opens it without an empty line before.
void Writer::header(std::string_view name) { out_ += fmt::format("{}[{}]\n", out_.empty() ? "" : "\n", name); }

// The parameter hides the function key, so the name goes out as given; write_table quotes it
// beforehand.
void Writer::line(std::string_view key, std::string_view value) { out_ += fmt::format("{} = {}\n", key, value); }

void Writer::text(std::string_view key, std::string_view value) { line(key, basic_string(value)); }

void Writer::maybe_text(std::string_view key, const std::optional<std::string>& value) {
  if (value) text(key, *value);
}

void Writer::list(std::string_view key, const std::vector<std::string>& values) {
  if (values.empty()) return;
  std::string items;
  for (const std::string& v : values) {
    // A quoted item has at least two characters, so this holds only before the first item, even
    // when that item is empty text.
    if (!items.empty()) items += ", ";
    items += basic_string(v);
  }
  line(key, "[" + items + "]");
}

void Writer::integer(std::string_view key, int64_t value) { line(key, std::to_string(value)); }

void Writer::boolean(std::string_view key, bool value) { line(key, value ? "true" : "false"); }

}  // namespace vonel::base::toml_text
