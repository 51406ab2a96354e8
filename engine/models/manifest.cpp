/*
 * Turns the text of a model.toml into a ModelManifest. load_model_manifest reads the file under a
 * size limit and passes the text to parse_model_manifest, which has the shared TOML record reader
 * parse it and call read_manifest on the document; that calls one reader for each sub-table
 * present. A reader ties its node to a list of field names and then fetches values by their
 * position in that list, so the lists and the index numbers have to change together.
 */
#include "models/manifest.hpp"

#include <fmt/format.h>

#include "base/file.hpp"
#include "base/toml_record.hpp"
#include "error/error.hpp"

namespace vonel::models {

namespace {

using base::toml_record::Fields;
using base::toml_record::Node;
using base::toml_record::integer_of;
using base::toml_record::optional_text_of;
using base::toml_record::text_of;

// A null node stands for an absent field and leaves `out` as it was; `read` runs only on a value
// that is there.
template <class T, class Read>
void optional_field(const Node* n, std::optional<T>& out, Read read) {
  if (n) out = read(*n);
}

template <class Int>
auto integer(std::string_view type) {
  // The lambda keeps a view of the type name, not a copy, so the text must outlive it; the callers
  // pass string literals.
  return [type](const Node& n) { return integer_of<Int>(n, type); };
}

// The order is part of the code: f.get(2) in read_spec means "file". It is also the order of
// values when the table is written as an array, so a name put in the middle changes both.
constexpr std::string_view kSpecFields[] = {"kind", "format", "file", "url", "file_checksum"};
constexpr std::string_view kInputFields[] = {"modality", "representation", "sample_rate_hz", "channels",
                                             "n_mels",   "n_fft",          "hop_length",     "fixed_frames"};
constexpr std::string_view kOutputFields[] = {"tier_kind", "channels", "sample_rate_hz"};
constexpr std::string_view kComputeFields[] = {"cpu_min_ram_mb", "gpu"};
constexpr std::string_view kCitationFields[] = {"authors", "year", "bibtex"};
constexpr std::string_view kManifestFields[] = {"id",    "version", "title",  "upstream_source", "license",
                                                "model", "input",   "output", "compute",         "citation"};

ModelSpec read_spec(const Node& n) {
  const Fields f(n, "ModelSpec", kSpecFields);
  ModelSpec s;
  // kind and format are plain strings and stay empty when absent, where the three fields after
  // them can tell absent from empty.
  if (const Node* v = f.get(0)) s.kind = text_of(*v);
  if (const Node* v = f.get(1)) s.format = text_of(*v);
  s.file = optional_text_of(f.get(2));
  s.url = optional_text_of(f.get(3));
  s.file_checksum = optional_text_of(f.get(4));
  return s;
}

ModelInput read_input(const Node& n) {
  const Fields f(n, "ModelInput", kInputFields);
  ModelInput in;
  in.modality = optional_text_of(f.get(0));
  in.representation = optional_text_of(f.get(1));
  // The template argument sets the accepted range and the text names it in the error, so the two
  // must agree with each other and with the member's type.
  optional_field(f.get(2), in.sample_rate_hz, integer<uint32_t>("u32"));
  optional_field(f.get(3), in.channels, integer<uint16_t>("u16"));
  optional_field(f.get(4), in.n_mels, integer<uint64_t>("usize"));
  optional_field(f.get(5), in.n_fft, integer<uint64_t>("usize"));
  optional_field(f.get(6), in.hop_length, integer<uint64_t>("usize"));
  optional_field(f.get(7), in.fixed_frames, integer<uint64_t>("usize"));
  return in;
}

ModelOutput read_output(const Node& n) {
  const Fields f(n, "ModelOutput", kOutputFields);
  ModelOutput out;
  out.tier_kind = optional_text_of(f.get(0));
  optional_field(f.get(1), out.channels, integer<uint32_t>("u32"));
  optional_field(f.get(2), out.sample_rate_hz, integer<uint32_t>("u32"));
  return out;
}

ModelCompute read_compute(const Node& n) {
  const Fields f(n, "ModelCompute", kComputeFields);
  ModelCompute c;
  optional_field(f.get(0), c.cpu_min_ram_mb, integer<uint64_t>("u64"));
  c.gpu = optional_text_of(f.get(1));
  return c;
}

ModelCitation read_citation(const Node& n) {
  const Fields f(n, "ModelCitation", kCitationFields);
  ModelCitation c;
  // Without the field the list stays empty, so absent and empty authors look the same to callers.
  if (const Node* v = f.get(0)) c.authors = base::toml_record::texts_of(*v);
  optional_field(f.get(1), c.year, integer<int32_t>("i32"));
  c.bibtex = optional_text_of(f.get(2));
  return c;
}

ModelManifest read_manifest(const toml::table& doc) {
  const Fields f(doc, "ModelManifest", kManifestFields);
  // Type faults are reported in field order, after the required fields are known present.
  f.require(0);
  f.require(1);
  ModelManifest m;
  // These dereferences rely on the two require calls above, because get gives null for an absent
  // field.
  m.id = text_of(*f.get(0));
  m.version = text_of(*f.get(1));
  if (const Node* n = f.get(2)) m.title = text_of(*n);
  m.upstream_source = optional_text_of(f.get(3));
  m.license = optional_text_of(f.get(4));
  // An absent sub-table leaves its struct as constructed: without `input`, sample_rate_or_default
  // answers 16000 and n_mels_or_default 80.
  if (const Node* n = f.get(5)) m.model = read_spec(*n);
  if (const Node* n = f.get(6)) m.input = read_input(*n);
  if (const Node* n = f.get(7)) m.output = read_output(*n);
  if (const Node* n = f.get(8)) m.compute = read_compute(*n);
  if (const Node* n = f.get(9)) m.citation = read_citation(*n);
  return m;
}

}  // namespace

ModelManifest parse_model_manifest(std::string_view text) {
  std::string fault;
  // An empty result means that `fault` holds the reason.
  std::optional<ModelManifest> m = base::toml_record::read_document(text, read_manifest, fault);
  if (!m) throw EngineError::ml("invalid model.toml: " + fault);
  // *m is an lvalue, so without the move the whole manifest, with its strings and lists, would be
  // copied.
  return std::move(*m);
}

ModelManifest load_model_manifest(const fs::path& dir) {
  const fs::path path = dir / "model.toml";
  std::string text;
  // The limit is 16 << 20 = 16777216 bytes. A read error is rethrown as an Ml error so that the
  // message can name the path.
  if (std::error_code ec = base::read_utf8_file(path, text, kManifestFileLimit))
    throw EngineError::ml(fmt::format("cannot read {}: {}", path.string(), EngineError::io(ec).text()));
  return parse_model_manifest(text);
}

Model Model::from_dir(const fs::path& dir) { return Model{load_model_manifest(dir), dir}; }

}  // namespace vonel::models
