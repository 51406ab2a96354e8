#include "models/manifest.hpp"

#include <limits>
#include <cmath>

#include <fmt/format.h>
#include <toml++/toml.h>

#include "base/file.hpp"
#include "base/toml_read.hpp"
#include "base/number_text.hpp"
#include "base/text.hpp"
#include "error/error.hpp"

namespace vonel::models {

namespace {

// A manifest fault: where it is (1-based line and column; none for the whole document) and why.
struct Fault {
  toml::source_position where;
  std::string reason;
};

// The fault's full description: the position, the offending line with a caret, the reason.
std::string describe(std::string_view text, const Fault& f) {
  const uint32_t line = f.where.line ? f.where.line : 1;
  const uint32_t column = f.where.column ? f.where.column : 1;
  std::string_view rest = text;
  for (uint32_t i = 1; i < line && !rest.empty(); ++i) {
    const size_t nl = rest.find('\n');
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
  }
  std::string_view source_line = rest.substr(0, rest.find('\n'));
  if (!source_line.empty() && source_line.back() == '\r') source_line.remove_suffix(1);
  const std::string number = std::to_string(line);
  const std::string gutter(number.size(), ' ');
  return fmt::format("TOML parse error at line {}, column {}\n{} |\n{} | {}\n{} | {}^\n{}", line,
                     column, gutter, number, source_line, gutter, std::string(column - 1, ' '),
                     f.reason);
}

// How a value appears in a type error ("integer `5`", "string \"x\"", "map" ...).
std::string unexpected(const toml::node& n) {
  switch (n.type()) {
    case toml::node_type::string:
      return "string " + base::quoted(n.as_string()->get());
    case toml::node_type::integer:
      return fmt::format("integer `{}`", n.as_integer()->get());
    case toml::node_type::floating_point: {
      const double v = n.as_floating_point()->get();
      std::string t = base::shortest(v);
      if (std::isfinite(v) && t.find_first_of(".e") == std::string::npos) t += ".0";
      return fmt::format("floating point `{}`", t);
    }
    case toml::node_type::boolean:
      return fmt::format("boolean `{}`", n.as_boolean()->get() ? "true" : "false");
    case toml::node_type::table:
      return "map";
    case toml::node_type::array:
      return "sequence";
    default:  // a date, a time or a date-time
      return "datetime";
  }
}

[[noreturn]] void invalid_type(const toml::node& n, std::string_view expected) {
  throw Fault{n.source().begin, fmt::format("invalid type: {}, expected {}", unexpected(n), expected)};
}

std::string read_text(const toml::node& n) {
  if (!n.is_string()) invalid_type(n, "a string");
  return n.as_string()->get();
}

template <class T>
T read_integer(const toml::node& n, std::string_view type_name) {
  if (!n.is_integer()) invalid_type(n, type_name);
  const int64_t v = n.as_integer()->get();
  const bool fits = std::is_signed_v<T>
                        ? (v >= static_cast<int64_t>(std::numeric_limits<T>::min()) &&
                           v <= static_cast<int64_t>(std::numeric_limits<T>::max()))
                        : (v >= 0 && static_cast<uint64_t>(v) <= std::numeric_limits<T>::max());
  if (!fits)
    throw Fault{n.source().begin, fmt::format("invalid value: integer `{}`, expected {}", v, type_name)};
  return static_cast<T>(v);
}

std::vector<std::string> read_text_list(const toml::node& n) {
  if (!n.is_array()) invalid_type(n, "a sequence");
  std::vector<std::string> out;
  for (const toml::node& item : *n.as_array()) out.push_back(read_text(item));
  return out;
}

// The fields of one table, read by name (a TOML table) or by position (a TOML array of values in
// field order; missing trailing values keep their defaults).
class Fields {
 public:
  Fields(const toml::node& n, const char* struct_name) {
    if (const toml::table* t = n.as_table()) {
      table_ = t;
    } else if (const toml::array* a = n.as_array()) {
      array_ = a;
    } else {
      invalid_type(n, fmt::format("struct {}", struct_name));
    }
  }
  // The value of the next field, named `key`; null when it is absent.
  const toml::node* next(const char* key) {
    const size_t i = index_++;
    if (table_) return table_->get(key);
    return i < array_->size() ? array_->get(i) : nullptr;
  }

 private:
  const toml::table* table_ = nullptr;
  const toml::array* array_ = nullptr;
  size_t index_ = 0;
};

template <class T, class Read>
void optional_field(Fields& f, const char* key, std::optional<T>& out, Read read) {
  if (const toml::node* n = f.next(key)) out = read(*n);
}

std::optional<std::string> read_opt_text(Fields& f, const char* key) {
  std::optional<std::string> out;
  optional_field(f, key, out, read_text);
  return out;
}

ModelSpec read_spec(const toml::node& n) {
  Fields f(n, "ModelSpec");
  ModelSpec s;
  if (const toml::node* v = f.next("kind")) s.kind = read_text(*v);
  if (const toml::node* v = f.next("format")) s.format = read_text(*v);
  s.file = read_opt_text(f, "file");
  s.url = read_opt_text(f, "url");
  s.file_checksum = read_opt_text(f, "file_checksum");
  return s;
}

ModelInput read_input(const toml::node& n) {
  Fields f(n, "ModelInput");
  ModelInput in;
  in.modality = read_opt_text(f, "modality");
  in.representation = read_opt_text(f, "representation");
  optional_field(f, "sample_rate_hz", in.sample_rate_hz,
                 [](const toml::node& v) { return read_integer<uint32_t>(v, "u32"); });
  optional_field(f, "channels", in.channels,
                 [](const toml::node& v) { return read_integer<uint16_t>(v, "u16"); });
  const auto size = [](const toml::node& v) { return read_integer<uint64_t>(v, "usize"); };
  optional_field(f, "n_mels", in.n_mels, size);
  optional_field(f, "n_fft", in.n_fft, size);
  optional_field(f, "hop_length", in.hop_length, size);
  optional_field(f, "fixed_frames", in.fixed_frames, size);
  return in;
}

ModelOutput read_output(const toml::node& n) {
  Fields f(n, "ModelOutput");
  ModelOutput out;
  out.tier_kind = read_opt_text(f, "tier_kind");
  const auto u32 = [](const toml::node& v) { return read_integer<uint32_t>(v, "u32"); };
  optional_field(f, "channels", out.channels, u32);
  optional_field(f, "sample_rate_hz", out.sample_rate_hz, u32);
  return out;
}

ModelCompute read_compute(const toml::node& n) {
  Fields f(n, "ModelCompute");
  ModelCompute c;
  optional_field(f, "cpu_min_ram_mb", c.cpu_min_ram_mb,
                 [](const toml::node& v) { return read_integer<uint64_t>(v, "u64"); });
  c.gpu = read_opt_text(f, "gpu");
  return c;
}

ModelCitation read_citation(const toml::node& n) {
  Fields f(n, "ModelCitation");
  ModelCitation c;
  if (const toml::node* v = f.next("authors")) c.authors = read_text_list(*v);
  optional_field(f, "year", c.year, [](const toml::node& v) { return read_integer<int32_t>(v, "i32"); });
  c.bibtex = read_opt_text(f, "bibtex");
  return c;
}

ModelManifest read_manifest(const toml::table& doc) {
  ModelManifest m;
  const auto required = [&](const char* key) -> std::string {
    const toml::node* n = doc.get(key);
    if (!n) throw Fault{{1, 1}, fmt::format("missing field `{}`", key)};
    return read_text(*n);
  };
  // Type faults are reported in field order, after the required fields are known present.
  if (!doc.get("id")) throw Fault{{1, 1}, "missing field `id`"};
  if (!doc.get("version")) throw Fault{{1, 1}, "missing field `version`"};
  m.id = required("id");
  m.version = required("version");
  if (const toml::node* n = doc.get("title")) m.title = read_text(*n);
  if (const toml::node* n = doc.get("upstream_source")) m.upstream_source = read_text(*n);
  if (const toml::node* n = doc.get("license")) m.license = read_text(*n);
  if (const toml::node* n = doc.get("model")) m.model = read_spec(*n);
  if (const toml::node* n = doc.get("input")) m.input = read_input(*n);
  if (const toml::node* n = doc.get("output")) m.output = read_output(*n);
  if (const toml::node* n = doc.get("compute")) m.compute = read_compute(*n);
  if (const toml::node* n = doc.get("citation")) m.citation = read_citation(*n);
  return m;
}

}  // namespace

ModelManifest parse_model_manifest(std::string_view text) {
  try {
    toml::table doc = base::parse_toml(text);
    return read_manifest(doc);
  } catch (const toml::parse_error& e) {
    throw EngineError::ml("invalid model.toml: " +
                          describe(text, Fault{e.source().begin, std::string(e.description())}));
  } catch (const Fault& f) {
    throw EngineError::ml("invalid model.toml: " + describe(text, f));
  }
}

ModelManifest load_model_manifest(const fs::path& dir) {
  const fs::path path = dir / "model.toml";
  std::string text;
  if (std::error_code ec = base::read_utf8_file(path, text))
    throw EngineError::ml(fmt::format("cannot read {}: {}", path.string(), EngineError::io(ec).text()));
  return parse_model_manifest(text);
}

Model Model::from_dir(const fs::path& dir) { return Model{load_model_manifest(dir), dir}; }

}  // namespace vonel::models
