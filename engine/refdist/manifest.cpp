/*
 * Converts between refdist.toml text and RefdistManifest, and between measure kinds and their
 * names. Reading starts in parse_manifest, which passes read_manifest to the shared document
 * reader; from there a set of read overloads, chosen by the type of the member being filled,
 * descends table by table. A null node stands for an absent key and leaves the member at its
 * default. Writing runs the other way through a single Writer, whose sequence of calls fixes the
 * layout of the document.
 */
#include "refdist/manifest.hpp"

#include <limits>

#include <fmt/format.h>

#include "base/text.hpp"
#include "base/toml_record.hpp"
#include "base/toml_text.hpp"
#include "error/error.hpp"
#include "error/refusal.hpp"

namespace vonel::refdist {

// The enumerator's number is the index into kMeasureKindNames, so the enum and the array must keep
// the same order, and a value cast from outside the enum would read past the array.
std::string_view measure_kind_name(MeasureKind kind) { return kMeasureKindNames[static_cast<size_t>(kind)]; }

// The position of the matching name is cast back to the enumerator: "target_zone" is found at
// index 2 and gives TargetZone.
std::optional<MeasureKind> measure_kind_from_name(std::string_view name) {
  for (size_t i = 0; i < kMeasureKindNames.size(); ++i)
    if (kMeasureKindNames[i] == name) return static_cast<MeasureKind>(i);
  return std::nullopt;
}

// For a kind given as an argument, so the error carries no place in a document; kind_named does
// the same lookup for manifest text. Both messages list the names by index, so a fourth kind has
// to be added to each.
MeasureKind parse_measure_kind(std::string_view name) {
  if (std::optional<MeasureKind> k = measure_kind_from_name(name)) return *k;
  throw EngineError::refused(fmt::format("unknown measure kind {}; expected {} | {} | {}", refusal::quoted_argument(name),
                                         kMeasureKindNames[0], kMeasureKindNames[1], kMeasureKindNames[2]));
}

// ---- reading ---------------------------------------------------------------------------------

namespace {

using base::toml_record::Fields;
using base::toml_record::Node;
using base::toml_record::invalid_type;
using base::toml_record::refuse;

// Assigns only when the key is present, so an absent one keeps what the member was constructed
// with.
void read(const Node* n, std::string& out) {
  if (n) out = base::toml_record::text_of(*n);
}
void read(const Node* n, std::optional<std::string>& out) { out = base::toml_record::optional_text_of(n); }
void read(const Node* n, std::vector<std::string>& out) {
  if (n) out = base::toml_record::texts_of(*n);
}
// The type label depends on signedness alone, which fits the two types the manifest uses: int32_t
// for the year and uint64_t for the counts. Optional strings go to the plain overload above, since
// a non-template is preferred on an equal match.
template <class Int>
void read(const Node* n, std::optional<Int>& out) {
  if (n) out = base::toml_record::integer_of<Int>(*n, std::is_signed_v<Int> ? "i32" : "u64");
}
void read(const Node* n, bool& out) {
  if (n) out = base::toml_record::boolean_of(*n);
}

// Relies on refuse not returning, as no value follows it.
MeasureKind kind_named(const Node& at, std::string_view name) {
  if (std::optional<MeasureKind> k = measure_kind_from_name(name)) return *k;
  refuse(at, fmt::format("unknown variant `{}`, expected one of `{}`, `{}`, `{}`", name, kMeasureKindNames[0],
                         kMeasureKindNames[1], kMeasureKindNames[2]));
}

// A kind is its name as a string, or a table of one entry, the name, holding nothing.
void read(const Node* n, MeasureKind& out) {
  if (!n) return;
  if (n->is_string()) {
    out = kind_named(*n, *n->value<std::string_view>());
    return;
  }
  const toml::table* t = n->as_table();
  // Has to leave the function by throwing, because t is null here and is dereferenced next.
  if (!t) invalid_type(*n, "string or map");
  if (t->empty()) refuse(*n, "expected table with exactly 1 entry, found empty table");
  if (t->size() > 1) refuse(*n, fmt::format("expected table with exactly 1 entry, found {} entries", t->size()));
  const auto entry = t->begin();
  const Node& body = entry->second;
  // The name is checked before what it holds, so { bogus = 1 } is reported as an unknown variant
  // and { target_zone = 1 } as a body of the wrong type.
  out = kind_named(*n, entry->first.str());
  // Both { target_zone = {} } and { target_zone = [] } count as holding nothing.
  const bool empty = (body.is_table() && body.as_table()->empty()) || (body.is_array() && body.as_array()->empty());
  if (!empty) invalid_type(body, "unit variant");
}

// The position of a name in these arrays is the number passed to f.get below, so inserting or
// reordering a field means renumbering the matching read calls.
constexpr std::string_view kCitationFields[] = {"authors", "year", "journal", "bibtex"};
constexpr std::string_view kPopulationFields[] = {"language", "variety", "sex", "age_band", "n_speakers", "n_tokens"};
constexpr std::string_view kMeasureFields[] = {"kind",  "parameters", "units",
                                               "phones", "context",   "measurement_method"};
constexpr std::string_view kPrivacyFields[] = {"shareability", "min_n_per_subgroup", "community_consent"};
constexpr std::string_view kSchemaFields[] = {"data_file", "shape", "columns"};
constexpr std::string_view kManifestFields[] = {"id",       "version",    "title",   "doi",     "license",
                                                "citation", "population", "measure", "privacy", "schema"};

void read(const Node* n, Citation& out) {
  if (!n) return;
  const Fields f(*n, "Citation", kCitationFields);
  read(f.get(0), out.authors);
  read(f.get(1), out.year);
  read(f.get(2), out.journal);
  read(f.get(3), out.bibtex);
}
void read(const Node* n, Population& out) {
  if (!n) return;
  const Fields f(*n, "Population", kPopulationFields);
  read(f.get(0), out.language);
  read(f.get(1), out.variety);
  read(f.get(2), out.sex);
  read(f.get(3), out.age_band);
  read(f.get(4), out.n_speakers);
  read(f.get(5), out.n_tokens);
}
void read(const Node* n, Measure& out) {
  if (!n) return;
  const Fields f(*n, "Measure", kMeasureFields);
  read(f.get(0), out.kind);
  read(f.get(1), out.parameters);
  read(f.get(2), out.units);
  read(f.get(3), out.phones);
  read(f.get(4), out.context);
  read(f.get(5), out.measurement_method);
}
void read(const Node* n, Privacy& out) {
  if (!n) return;
  const Fields f(*n, "Privacy", kPrivacyFields);
  read(f.get(0), out.shareability);
  read(f.get(1), out.min_n_per_subgroup);
  read(f.get(2), out.community_consent);
}
void read(const Node* n, Schema& out) {
  if (!n) return;
  const Fields f(*n, "Schema", kSchemaFields);
  read(f.get(0), out.data_file);
  read(f.get(1), out.shape);
  read(f.get(2), out.columns);
}

// The required keys, 0 for id and 1 for version, are checked before any value is read.
RefdistManifest read_manifest(const toml::table& doc) {
  const Fields f(doc, "RefdistManifest", kManifestFields);
  f.require(0);
  f.require(1);
  RefdistManifest m;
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
  return m;
}

}  // namespace

RefdistManifest parse_manifest(std::string_view text) {
  std::string fault;
  std::optional<RefdistManifest> m = base::toml_record::read_document(text, read_manifest, fault);
  // An empty result means the reason is in fault, which is put behind the file's name.
  if (!m) throw EngineError::refdist("invalid refdist.toml: " + fault);
  return std::move(*m);
}

// ---- writing ---------------------------------------------------------------------------------

namespace {

// A count of the manifest; TOML integers end at the largest signed 64-bit value.
void count(base::toml_text::Writer& w, std::string_view key, const std::optional<uint64_t>& value) {
  if (!value) return;
  // Checked before the cast, which would turn a larger count negative: 9223372036854775807 is
  // written, 9223372036854775808 is refused.
  if (*value > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
    throw EngineError::refdist(
        fmt::format("cannot serialize manifest: {} = {} is out of range for a TOML integer", key, *value));
  w.integer(key, static_cast<int64_t>(*value));
}

}  // namespace

std::string write_manifest(const RefdistManifest& m) {
  base::toml_text::Writer w;
  // Written even when empty, since parse_manifest demands both keys; an empty title can be dropped
  // because it reads back as the default.
  w.text("id", m.id);
  w.text("version", m.version);
  if (!m.title.empty()) w.text("title", m.title);
  w.maybe_text("doi", m.doi);
  w.maybe_text("license", m.license);

  // In TOML a key belongs to the last header before it, so every top-level key must be written
  // before this point.
  w.header("citation");
  w.list("authors", m.citation.authors);
  if (m.citation.year) w.integer("year", *m.citation.year);
  w.maybe_text("journal", m.citation.journal);
  w.maybe_text("bibtex", m.citation.bibtex);

  w.header("population");
  w.maybe_text("language", m.population.language);
  w.maybe_text("variety", m.population.variety);
  w.list("sex", m.population.sex);
  w.list("age_band", m.population.age_band);
  count(w, "n_speakers", m.population.n_speakers);
  count(w, "n_tokens", m.population.n_tokens);

  w.header("measure");
  // Written even for the default kind, as community_consent is when false, so the document states
  // both outright.
  w.text("kind", measure_kind_name(m.measure.kind));
  w.list("parameters", m.measure.parameters);
  w.maybe_text("units", m.measure.units);
  w.list("phones", m.measure.phones);
  w.maybe_text("context", m.measure.context);
  w.maybe_text("measurement_method", m.measure.measurement_method);

  w.header("privacy");
  w.maybe_text("shareability", m.privacy.shareability);
  count(w, "min_n_per_subgroup", m.privacy.min_n_per_subgroup);
  w.boolean("community_consent", m.privacy.community_consent);

  w.header("schema");
  w.maybe_text("data_file", m.schema.data_file);
  w.maybe_text("shape", m.schema.shape);
  w.list("columns", m.schema.columns);
  return w.take();
}

}  // namespace vonel::refdist
