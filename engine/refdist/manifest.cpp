#include "refdist/manifest.hpp"

#include <limits>
#include <span>

#include <fmt/format.h>
#include <toml++/toml.h>

#include "base/number_text.hpp"
#include "base/text.hpp"
#include "base/toml_read.hpp"
#include "error/error.hpp"
#include "refdist/toml_text.hpp"

namespace vonel::refdist {

std::string_view measure_kind_name(MeasureKind kind) { return kMeasureKindNames[static_cast<size_t>(kind)]; }

std::optional<MeasureKind> measure_kind_from_name(std::string_view name) {
  for (size_t i = 0; i < kMeasureKindNames.size(); ++i)
    if (kMeasureKindNames[i] == name) return static_cast<MeasureKind>(i);
  return std::nullopt;
}

std::string unknown_measure_kind_text(std::string_view name) {
  return fmt::format("unknown measure kind {}; expected {} | {} | {}", base::quoted(name), kMeasureKindNames[0],
                     kMeasureKindNames[1], kMeasureKindNames[2]);
}

// ---- reading ---------------------------------------------------------------------------------

namespace {

// A fault in the document's fields, with the place of the node that holds it.
struct Fault {
  std::string what;
  toml::source_position at;
};

[[noreturn]] void fail(const toml::node& node, std::string what) { throw Fault{std::move(what), node.source().begin}; }

// How a value presents itself in "invalid type" texts.
std::string unexpected(const toml::node& node) {
  switch (node.type()) {
    case toml::node_type::string: return "string " + base::quoted(*node.value<std::string_view>());
    case toml::node_type::integer: return fmt::format("integer `{}`", *node.value<int64_t>());
    case toml::node_type::floating_point: return fmt::format("floating point `{}`", base::debug_float(*node.value<double>()));
    case toml::node_type::boolean: return fmt::format("boolean `{}`", *node.value<bool>());
    case toml::node_type::array: return "sequence";
    case toml::node_type::table: return "map";
    default: return "datetime";
  }
}

[[noreturn]] void wrong_type(const toml::node& node, std::string_view expected) {
  fail(node, fmt::format("invalid type: {}, expected {}", unexpected(node), expected));
}

// The fields of one struct, given as a table (by key) or as an array (by position, in field
// order; missing trailing values take their defaults).
class Fields {
 public:
  Fields(const toml::node& node, std::string_view struct_name, std::span<const char* const> names)
      : node_(node), names_(names) {
    if (const toml::array* a = node.as_array()) {
      if (a->size() > names.size())
        fail(node, fmt::format("invalid length {}, expected struct {} with {} elements", a->size(),
                               struct_name, names.size()));
    } else if (!node.is_table()) {
      wrong_type(node, fmt::format("struct {}", struct_name));
    }
  }
  const toml::node& node() const { return node_; }
  // The value of field `i`, or nullptr when absent.
  const toml::node* get(size_t i) const {
    if (const toml::array* a = node_.as_array()) return i < a->size() ? a->get(i) : nullptr;
    return node_.as_table()->get(names_[i]);
  }

 private:
  const toml::node& node_;
  std::span<const char* const> names_;
};

std::string text(const toml::node& n) {
  if (!n.is_string()) wrong_type(n, "a string");
  return std::string(*n.value<std::string_view>());
}

void read(const toml::node* n, std::string& out) {
  if (n) out = text(*n);
}
void read(const toml::node* n, std::optional<std::string>& out) {
  if (n) out = text(*n);
}
void read(const toml::node* n, std::vector<std::string>& out) {
  if (!n) return;
  const toml::array* a = n->as_array();
  if (!a) wrong_type(*n, "a sequence");
  for (const toml::node& item : *a) out.push_back(text(item));
}
template <class Int>
void read(const toml::node* n, std::optional<Int>& out) {
  if (!n) return;
  if (!n->is_integer()) wrong_type(*n, std::is_signed_v<Int> ? "i32" : "u64");
  const int64_t v = *n->value<int64_t>();
  if (v < static_cast<int64_t>(std::numeric_limits<Int>::min()) ||
      (sizeof(Int) < sizeof(int64_t) && v > static_cast<int64_t>(std::numeric_limits<Int>::max())))
    fail(*n, fmt::format("invalid value: integer `{}`, expected {}", v, std::is_signed_v<Int> ? "i32" : "u64"));
  out = static_cast<Int>(v);
}
void read(const toml::node* n, bool& out) {
  if (!n) return;
  if (!n->is_boolean()) wrong_type(*n, "a boolean");
  out = *n->value<bool>();
}

MeasureKind kind_named(const toml::node& at, std::string_view name) {
  if (std::optional<MeasureKind> k = measure_kind_from_name(name)) return *k;
  fail(at, fmt::format("unknown variant `{}`, expected one of `{}`, `{}`, `{}`", name, kMeasureKindNames[0],
                       kMeasureKindNames[1], kMeasureKindNames[2]));
}

// A kind is its name as a string, or a table of one entry, the name, holding nothing.
void read(const toml::node* n, MeasureKind& out) {
  if (!n) return;
  if (n->is_string()) {
    out = kind_named(*n, *n->value<std::string_view>());
    return;
  }
  const toml::table* t = n->as_table();
  if (!t) wrong_type(*n, "string or map");
  if (t->empty()) fail(*n, "expected table with exactly 1 entry, found empty table");
  if (t->size() > 1) fail(*n, fmt::format("expected table with exactly 1 entry, found {} entries", t->size()));
  const auto entry = t->begin();
  const toml::node& body = entry->second;
  out = kind_named(*n, entry->first.str());
  const bool empty = (body.is_table() && body.as_table()->empty()) || (body.is_array() && body.as_array()->empty());
  if (!empty) wrong_type(body, "unit variant");
}

constexpr const char* kCitationFields[] = {"authors", "year", "journal", "bibtex"};
constexpr const char* kPopulationFields[] = {"language", "variety", "sex", "age_band", "n_speakers", "n_tokens"};
constexpr const char* kMeasureFields[] = {"kind", "parameters", "units", "phones", "context", "measurement_method"};
constexpr const char* kPrivacyFields[] = {"shareability", "min_n_per_subgroup", "community_consent"};
constexpr const char* kSchemaFields[] = {"data_file", "shape", "columns"};
constexpr const char* kManifestFields[] = {"id", "version", "title", "doi", "license",
                                           "citation", "population", "measure", "privacy", "schema"};

void read(const toml::node* n, Citation& out) {
  if (!n) return;
  Fields f(*n, "Citation", kCitationFields);
  read(f.get(0), out.authors);
  read(f.get(1), out.year);
  read(f.get(2), out.journal);
  read(f.get(3), out.bibtex);
}
void read(const toml::node* n, Population& out) {
  if (!n) return;
  Fields f(*n, "Population", kPopulationFields);
  read(f.get(0), out.language);
  read(f.get(1), out.variety);
  read(f.get(2), out.sex);
  read(f.get(3), out.age_band);
  read(f.get(4), out.n_speakers);
  read(f.get(5), out.n_tokens);
}
void read(const toml::node* n, Measure& out) {
  if (!n) return;
  Fields f(*n, "Measure", kMeasureFields);
  read(f.get(0), out.kind);
  read(f.get(1), out.parameters);
  read(f.get(2), out.units);
  read(f.get(3), out.phones);
  read(f.get(4), out.context);
  read(f.get(5), out.measurement_method);
}
void read(const toml::node* n, Privacy& out) {
  if (!n) return;
  Fields f(*n, "Privacy", kPrivacyFields);
  read(f.get(0), out.shareability);
  read(f.get(1), out.min_n_per_subgroup);
  read(f.get(2), out.community_consent);
}
void read(const toml::node* n, Schema& out) {
  if (!n) return;
  Fields f(*n, "Schema", kSchemaFields);
  read(f.get(0), out.data_file);
  read(f.get(1), out.shape);
  read(f.get(2), out.columns);
}

std::string position(const toml::source_position& at) {
  if (at.line == 0) return {};
  return fmt::format(" at line {}, column {}", at.line, at.column);
}

}  // namespace

RefdistManifest parse_manifest(std::string_view text) {
  toml::table doc;
  try {
    doc = base::parse_toml(text);
  } catch (const toml::parse_error& e) {
    throw EngineError::refdist("invalid refdist.toml: " + std::string(e.description()) + position(e.source().begin));
  }
  RefdistManifest m;
  try {
    Fields f(doc, "RefdistManifest", kManifestFields);
    for (size_t i : {0, 1})
      if (!f.get(i)) throw Fault{fmt::format("missing field `{}`", kManifestFields[i]), toml::source_position{1, 1}};
    read(f.get(0), m.id);
    read(f.get(1), m.version);
    read(f.get(2), m.title);
    read(f.get(3), m.doi);
    read(f.get(4), m.license);
    read(f.get(5), m.citation);
    read(f.get(6), m.population);
    read(f.get(7), m.measure);
    read(f.get(8), m.privacy);
    read(f.get(9), m.schema);
  } catch (const Fault& fault) {
    throw EngineError::refdist("invalid refdist.toml: " + fault.what + position(fault.at));
  }
  return m;
}

// ---- writing ---------------------------------------------------------------------------------

namespace {

class Writer {
 public:
  void header(std::string_view name) { out_ += fmt::format("\n[{}]\n", name); }
  void line(std::string_view key, std::string_view value) { out_ += fmt::format("{} = {}\n", key, value); }
  void text(std::string_view key, std::string_view value) { line(key, toml_text::basic_string(value)); }
  void maybe_text(std::string_view key, const std::optional<std::string>& value) {
    if (value) text(key, *value);
  }
  void list(std::string_view key, const std::vector<std::string>& values) {
    if (values.empty()) return;
    std::string items;
    for (const std::string& v : values) {
      if (!items.empty()) items += ", ";
      items += toml_text::basic_string(v);
    }
    line(key, "[" + items + "]");
  }
  template <class Int>
  void integer(std::string_view key, const std::optional<Int>& value) {
    if (!value) return;
    if constexpr (!std::is_signed_v<Int>) {
      if (*value > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
        throw EngineError::refdist(
            fmt::format("cannot serialize manifest: {} = {} is out of range for a TOML integer", key, *value));
    }
    line(key, std::to_string(*value));
  }
  std::string take() { return std::move(out_); }

 private:
  std::string out_;
};

}  // namespace

std::string write_manifest(const RefdistManifest& m) {
  Writer w;
  w.text("id", m.id);
  w.text("version", m.version);
  if (!m.title.empty()) w.text("title", m.title);
  w.maybe_text("doi", m.doi);
  w.maybe_text("license", m.license);

  w.header("citation");
  w.list("authors", m.citation.authors);
  w.integer("year", m.citation.year);
  w.maybe_text("journal", m.citation.journal);
  w.maybe_text("bibtex", m.citation.bibtex);

  w.header("population");
  w.maybe_text("language", m.population.language);
  w.maybe_text("variety", m.population.variety);
  w.list("sex", m.population.sex);
  w.list("age_band", m.population.age_band);
  w.integer("n_speakers", m.population.n_speakers);
  w.integer("n_tokens", m.population.n_tokens);

  w.header("measure");
  w.text("kind", measure_kind_name(m.measure.kind));
  w.list("parameters", m.measure.parameters);
  w.maybe_text("units", m.measure.units);
  w.list("phones", m.measure.phones);
  w.maybe_text("context", m.measure.context);
  w.maybe_text("measurement_method", m.measure.measurement_method);

  w.header("privacy");
  w.maybe_text("shareability", m.privacy.shareability);
  w.integer("min_n_per_subgroup", m.privacy.min_n_per_subgroup);
  w.line("community_consent", m.privacy.community_consent ? "true" : "false");

  w.header("schema");
  w.maybe_text("data_file", m.schema.data_file);
  w.maybe_text("shape", m.schema.shape);
  w.list("columns", m.schema.columns);
  return w.take();
}

}  // namespace vonel::refdist
