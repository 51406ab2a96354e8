// The refdist submodule: the store of reference distributions (per-user, or at a root the caller
// names), their manifests, and the statistics of their data files. Classes RefDist, Summary and
// Histogram.
#include <fmt/format.h>

#include "base/number_text.hpp"
#include "base/text.hpp"
#include "kit/class.hpp"
#include "refdist/refdist.hpp"

namespace refdist = vonel::refdist;
using vonel::base::quoted;

namespace {

// A dict of str to str, or None for no filter; passed on in the dict's own order.
struct FilterArg {
  // Names None beside the dict because convert accepts both.
  static std::string annotation() { return "dict[str, str] | None"; }
  using type = refdist::Filter;
  // Turns the Python argument into a flat list of key and value pairs, which column, summary,
  // histogram and points2d pass on unchanged.
  static type convert(PyObject* v, const char* name) {
    type out;
    // None and an empty dict both end as an empty list, so later code cannot tell them apart and
    // treats both as no filter.
    if (v == Py_None) return out;
    // PyDict_Check also admits subclasses of dict; other mapping types are refused.
    if (!PyDict_Check(v)) kit::argument_error(name, "'" + kit::type_name(v) + "' object cannot be converted to 'PyDict'");
    PyObject* key = nullptr;
    PyObject* value = nullptr;
    // PyDict_Next needs the position to start at 0 and advances it itself. Its later values are
    // not entry numbers and must not be used as such.
    Py_ssize_t pos = 0;
    // Key and value are borrowed references, so nothing is released here, and the dict must not
    // change size during the walk. A key or value that fails to convert is reported under the
    // argument's name, not under its own key.
    while (PyDict_Next(v, &pos, &key, &value))
      out.emplace_back(kit::Text::convert(key, name), kit::Text::convert(value, name));
    return out;
  }
};

// The store that `root` names, or the per-user store (created on demand) when it is None.
refdist::RefdistStore open_store(const std::optional<std::string>& root) {
  // Tests only whether a root was passed, not what it holds; the text goes to the store as given.
  if (root) return refdist::RefdistStore(*root);
  return refdist::RefdistStore::user_default();
}

// ---- classes ---------------------------------------------------------------------------------

template <auto Part, auto Member>
PyObject* manifest_field(const refdist::RefDist& d) {
  // Applies the two member pointers from left to right: with measure and units it reads
  // d.manifest.measure.units. Fields that sit directly in the manifest, such as id, have no part
  // to name and use their own lambdas below.
  return kit::to_py(d.manifest.*Part.*Member).release();
}

// Wraps a RefDist for Python. The getters read the held manifest on access, so they need neither
// the store nor the data file, unlike the column and statistics methods, which call into the
// RefDist itself.
kit::Class<refdist::RefDist> refdist_class(
    kit::Module::refdist, "RefDist", "One resolved reference distribution (its parsed manifest + on-disk\nlocation).",
    {
        {"id", [](const refdist::RefDist& d) { return kit::to_py(d.manifest.id).release(); }, "Stable distribution id.", "str"},
        {"version", [](const refdist::RefDist& d) { return kit::to_py(d.manifest.version).release(); },
         "Semantic version.", "str"},
        {"title", [](const refdist::RefDist& d) { return kit::to_py(d.manifest.title).release(); },
         "Human-readable title.", "str"},
        {"doi", [](const refdist::RefDist& d) { return kit::to_py(d.manifest.doi).release(); }, "DOI, if any.", "str | None"},
        {"kind",
         [](const refdist::RefDist& d) {
           // The manifest holds the kind as an enumerated value, so it is turned into its name
           // here. query and scaffold go the other way with parse_measure_kind.
           return kit::str(refdist::measure_kind_name(d.manifest.measure.kind)).release();
         },
         "Measure kind: `observed_distribution` | `summary_normative_range`\n| `target_zone`.", "str"},
        {"parameters", manifest_field<&refdist::RefdistManifest::measure, &refdist::Measure::parameters>,
         "Measured parameters (e.g. `[\"F1\", \"F2\"]`).", "list[str]"},
        {"units", manifest_field<&refdist::RefdistManifest::measure, &refdist::Measure::units>,
         "Parameter units (e.g. `\"Hz\"`), if declared.", "str | None"},
        {"phones", manifest_field<&refdist::RefdistManifest::measure, &refdist::Measure::phones>,
         "Phones covered, if applicable.", "list[str]"},
        {"language", manifest_field<&refdist::RefdistManifest::population, &refdist::Population::language>,
         "ISO 639-3 language code, if declared.", "str | None"},
        {"variety", manifest_field<&refdist::RefdistManifest::population, &refdist::Population::variety>,
         "Variety / dialect, if declared.", "str | None"},
        {"sex", manifest_field<&refdist::RefdistManifest::population, &refdist::Population::sex>,
         "Sexes represented.", "list[str]"},
        {"age_band", manifest_field<&refdist::RefdistManifest::population, &refdist::Population::age_band>,
         "Age bands represented.", "list[str]"},
        {"n_speakers", manifest_field<&refdist::RefdistManifest::population, &refdist::Population::n_speakers>,
         "Number of speakers, if declared.", "int | None"},
        {"authors", manifest_field<&refdist::RefdistManifest::citation, &refdist::Citation::authors>,
         "Citation authors.", "list[str]"},
        {"year", manifest_field<&refdist::RefdistManifest::citation, &refdist::Citation::year>,
         "Publication year, if declared.", "int | None"},
        {"bibtex", manifest_field<&refdist::RefdistManifest::citation, &refdist::Citation::bibtex>,
         "BibTeX entry, if declared.", "str | None"},
        {"shareability", manifest_field<&refdist::RefdistManifest::privacy, &refdist::Privacy::shareability>,
         "Shareability declaration (`raw_samples` | `summary_only`).", "str | None"},
    },
    [](const refdist::RefDist& d) {
      // Shows the id and version, the pair that get takes to look a distribution up, along with
      // the kind.
      return fmt::format("RefDist(id={}, version={}, kind={})", quoted(d.manifest.id), quoted(d.manifest.version),
                         quoted(refdist::measure_kind_name(d.manifest.measure.kind)));
    });

// The Python attribute `median` reads the C++ field p50; the other attributes keep their field
// names.
kit::Class<refdist::Summary> summary_class(
    kit::Module::refdist, "Summary",
    "Distribution summary of a 1-D measure (D10): mean, SD, and\npercentiles. Returned by "
    "[`PyRefDist::summary`].",
    {
        {"n", kit::field<&refdist::Summary::n>, "Number of underlying values (raw samples, or declared speakers)."},
        {"mean", kit::field<&refdist::Summary::mean>, "Arithmetic mean."},
        {"sd", kit::field<&refdist::Summary::sd>,
         "Sample standard deviation (divisor n - 1); NaN for a single sample, as pandas gives."},
        {"min", kit::field<&refdist::Summary::min>, "Minimum (observed) / `mean \u2212 2\u00b7SD` (normative range)."},
        {"p5", kit::field<&refdist::Summary::p5>, "5th percentile."},
        {"p25", kit::field<&refdist::Summary::p25>, "25th percentile."},
        {"median", kit::field<&refdist::Summary::p50>, "Median."},
        {"p75", kit::field<&refdist::Summary::p75>, "75th percentile."},
        {"p95", kit::field<&refdist::Summary::p95>, "95th percentile."},
        {"max", kit::field<&refdist::Summary::max>, "Maximum (observed) / `mean + 2\u00b7SD` (normative range)."},
    },
    [](const refdist::Summary& s) {
      // The four decimals are for display only; the attributes still give the stored values.
      return fmt::format("Summary(n={}, mean={}, sd={}, median={})", s.n, vonel::base::fixed(s.mean, 4),
                         vonel::base::fixed(s.sd, 4), vonel::base::fixed(s.p50, 4));
    });

// Edges and counts are turned into Python lists on access, so changing a returned list does not
// alter the histogram. The printed form takes its bin number from counts, since edges has one
// more: 10 bins have 11 edges.
kit::Class<refdist::Histogram> histogram_class(
    kit::Module::refdist, "Histogram",
    "Equal-width histogram of a 1-D measure (D10). Returned by\n[`PyRefDist::histogram`]; `len(edges) == "
    "len(counts) + 1`.",
    {
        {"edges", [](const refdist::Histogram& h) { return kit::to_list(h.edges).release(); },
         "Bin boundaries, ascending.", "list[float]"},
        {"counts", [](const refdist::Histogram& h) { return kit::to_list(h.counts).release(); },
         "Per-bin sample counts.", "list[int]"},
    },
    [](const refdist::Histogram& h) { return fmt::format("Histogram(bins={})", h.counts.size()); });

// Gives the RefDist inside the Python object the method was called on. It is a reference and not a
// copy, so it must not outlive that object; the methods below use it only during their own call.
const refdist::RefDist& held(kit::Args& a) { return refdist_class.get(a.self()); }

PyObject* column(kit::ArgsOf<kit::Text, FilterArg>& a) {
  // The names are bound by position, so their order has to match the type list of ArgsOf and the
  // Python signature below.
  auto [name, filter] = a.take();
  return kit::to_list(held(a).column_f64(name, filter)).release();
}
KIT_METHOD(RefDist, column, "(name, *, filter=None) -> list[float]",
           "Reads a numeric data-file column as a list of floats, keeping only\nrows where every `filter` entry "
           "matches (string columns,\ncase-insensitive). E.g. `column(\"F1\", filter={\"phone\": \"iy\"})`.\n(D10, "
           "provisional.)");

// The Summary comes back by value and is handed to a new Python object, so it stays usable after
// the RefDist is gone.
PyObject* summary(kit::ArgsOf<kit::Text, FilterArg>& a) {
  auto [parameter, filter] = a.take();
  return summary_class.wrap(held(a).summary(parameter, filter)).release();
}
KIT_METHOD(RefDist, summary, "(parameter, *, filter=None) -> Summary",
           "Distribution summary (mean / SD / percentiles) of a 1-D parameter.\nEmpirical for an observed "
           "distribution; a normal model of the\npublished mean/SD for a `summary_normative_range`. `filter` "
           "subsets\nby subgroup (e.g. `filter={\"sex\": \"m\"}`). (D10, provisional.)");

PyObject* histogram(kit::ArgsOf<kit::Text, kit::Size, FilterArg>& a) {
  auto [parameter, bins, filter] = a.take();
  return histogram_class.wrap(held(a).histogram(parameter, bins, filter)).release();
}
// The signature text is built from kDefaultBins, so the default shown to Python follows the C++
// constant when that changes.
KIT_METHOD(RefDist, histogram,
           kit::params("(parameter, *, bins={}, filter=None) -> Histogram", refdist::Histogram::kDefaultBins),
           "Equal-width histogram of a parameter's raw samples. Errors on a\n`summary_normative_range` (no raw "
           "samples). (D10, provisional.)");

// Splits a list of points into two parallel lists: (300, 2300) and (700, 1200) become [300, 700]
// and [2300, 1200].
PyObject* points2d(kit::ArgsOf<kit::Text, kit::Text, FilterArg>& a) {
  auto [x_param, y_param, filter] = a.take();
  // One call fetches both values as pairs, which is what keeps the lists aligned: index i in xs
  // and ys belongs to the same point.
  const std::vector<std::pair<double, double>> points = held(a).points2d(x_param, y_param, filter);
  std::vector<double> xs, ys;
  // Both lists have exactly one entry per point, so one allocation each is enough. With no points
  // the result is two empty lists.
  xs.reserve(points.size());
  ys.reserve(points.size());
  for (const auto& [x, y] : points) {
    xs.push_back(x);
    ys.push_back(y);
  }
  return kit::tuple(kit::to_list(xs), kit::to_list(ys)).release();
}
KIT_METHOD(RefDist, points2d, "(x_param, y_param, *, filter=None) -> tuple[list[float], list[float]]",
           "Reads two numeric columns as aligned `(xs, ys)` lists \u2014 e.g.\n`points2d(\"F1\", \"F2\", "
           "filter={\"phone\": \"iy\"})` for a vowel-space\nscatter. (D10, provisional.)");

// Takes no arguments besides self, hence the plain Args without a type list. A manifest without a
// data file gives None, so callers must test before opening.
PyObject* data_path(kit::Args& a) {
  return kit::to_py(held(a).data_path()).release();
}
KIT_METHOD(RefDist, data_path, "() -> str | None", "Absolute path to the data file, if the manifest declares one.");

// ---- functions -------------------------------------------------------------------------------

PyObject* query(kit::ArgsOf<kit::Opt<kit::Text>, kit::Opt<kit::Text>, kit::Opt<kit::Text>, kit::Opt<kit::Text>, kit::Opt<kit::Text>, kit::Opt<kit::Text>, kit::Opt<kit::Text>, kit::Opt<kit::Text>>& a) {
  // `root` comes last and is not a facet: it picks the store and stays out of the QuerySpec.
  auto [parameter, language, variety, sex, age_band, phone, kind, root] =
      a.take();
  // Filled by position, so the order must follow the fields of QuerySpec. The first six arguments
  // have the same type, and swapping two of them would still compile. The last slot, for the kind,
  // starts empty because the text has to be parsed first.
  refdist::QuerySpec spec{parameter, language, variety, sex, age_band, phone, std::nullopt};
  // An omitted kind leaves the slot empty, which matches any kind. Parsing comes before the store
  // is opened, so a kind that is refused touches no store.
  if (kind) spec.kind = refdist::parse_measure_kind(*kind);
  return refdist_class.wrap_all(open_store(root).query(spec)).release();
}
KIT_FUNCTION(refdist, query,
             "(*, parameter=None, language=None, variety=None, sex=None, age_band=None, phone=None, kind=None, "
             "root=None) -> list[RefDist]",
             "Distributions matching the given facets (any omitted facet matches\nanything; string matches are "
             "case-insensitive).");

PyObject* get(kit::ArgsOf<kit::Text, kit::Text, kit::Opt<kit::Text>>& a) {
  auto [id, version, root] = a.take();
  // The store is a temporary that ends with this statement; the result is held by value and is
  // used after it.
  std::optional<refdist::RefDist> found = open_store(root).get(id, version);
  // A distribution that is not found is an ordinary result, so Python gets None and no exception
  // is raised.
  if (!found) return kit::none().release();
  // The local copy is not needed again, so it is moved into the Python object.
  return refdist_class.wrap(std::move(*found)).release();
}
KIT_FUNCTION(refdist, get, "(id, version, *, root=None) -> RefDist | None", "The distribution with this `id` and `version`, or `None`.");

// Opens the store anew on each call, as the other functions here do; no open store is kept between
// calls.
PyObject* list_all(kit::ArgsOf<kit::Opt<kit::Text>>& a) {
  auto [root] = a.take();
  return refdist_class.wrap_all(open_store(root).list()).release();
}
KIT_FUNCTION(refdist, list_all, "(*, root=None) -> list[RefDist]", "All distributions in the store.");

PyObject* install(kit::ArgsOf<kit::Text, kit::Opt<kit::Text>>& a) {
  auto [src_dir, root] = a.take();
  // The returned object comes from the store's install call, so it is not built here from
  // `src_dir`.
  return refdist_class.wrap(open_store(root).install_from_dir(src_dir)).release();
}
KIT_FUNCTION(refdist, install, "(src_dir, *, root=None) -> RefDist",
             "Installs a distribution directory (a `refdist.toml` + its data file)\ninto the store by copying it "
             "in. Returns the installed distribution.\n\nNo distribution comes with vonel: the store is empty "
             "until one is\ninstalled (or scaffolded and filled).");

using OptText = kit::Opt<kit::Text>;
using OptTexts = kit::Opt<kit::List<kit::Text>>;

// Builds a manifest from the arguments and lets refdist::scaffold write the directory. The type
// list, the names bound below and the Python signature must keep one order. Neighbours such as
// language and variety share a type, so a swap would compile and put values in the wrong fields.
PyObject* scaffold(kit::ArgsOf<kit::Text, kit::Text, kit::Text, kit::Text, kit::List<kit::Text>, OptTexts, OptText, OptText, OptText, OptText, OptText, OptText, OptTexts, OptTexts, kit::Opt<kit::Size>, OptText, OptTexts, OptText, kit::Opt<kit::Size>, OptTexts, kit::Opt<kit::Int32>, OptText>& a) {
  auto [dest_dir, id, version, kind, columns, parameters, data_file, title, doi, license, language, variety, sex,
        age_band, n_speakers, units, phones, shareability, min_n_per_subgroup, authors, year, provenance] =
      a.take();
  refdist::RefdistManifest m;
  // Parsed before anything is written, so a refused kind leaves no half-made directory.
  m.measure.kind = refdist::parse_measure_kind(kind);
  m.id = id;
  m.version = version;
  // The manifest's title is plain text and cannot be absent, so an omitted one becomes empty. The
  // DOI and license below stay optional and keep the difference between omitted and given.
  m.title = title.value_or("");
  m.doi = doi;
  m.license = license;
  // For the list fields, None and an empty list end up the same in the manifest.
  m.citation.authors = authors.value_or(std::vector<std::string>{});
  m.citation.year = year;
  m.population.language = language;
  m.population.variety = variety;
  m.population.sex = sex.value_or(std::vector<std::string>{});
  m.population.age_band = age_band.value_or(std::vector<std::string>{});
  m.population.n_speakers = n_speakers;
  m.measure.parameters = parameters.value_or(std::vector<std::string>{});
  m.measure.units = units;
  m.measure.phones = phones.value_or(std::vector<std::string>{});
  m.privacy.shareability = shareability;
  m.privacy.min_n_per_subgroup = min_n_per_subgroup;
  // The default name applies only when the argument is omitted. The name goes into the manifest
  // here, and the caller has to write the data file under it.
  m.schema.data_file = data_file.value_or(std::string(refdist::kDefaultDataFile));
  // The shape is fixed and has no Python argument, so scaffolded manifests declare this one
  // layout.
  m.schema.shape = std::string(refdist::kLongShape);
  // Columns have no default and keep the caller's order; nothing here compares them with a data
  // file, which may not exist yet.
  m.schema.columns = columns;
  // Runs last, once the manifest is complete. No store is opened: the result lies in `dest_dir`,
  // and query or get will find it only in a store that holds it, for instance after install.
  return refdist_class.wrap(refdist::scaffold(dest_dir, m, provenance.value_or(""))).release();
}
KIT_FUNCTION(refdist, scaffold,
             "(dest_dir, *, id, version, kind, columns, parameters=None, data_file=None, title=None, doi=None, "
             "license=None, language=None, variety=None, sex=None, age_band=None, n_speakers=None, units=None, "
             "phones=None, shareability=None, min_n_per_subgroup=None, authors=None, year=None, provenance=None) -> RefDist",
             "Scaffolds a distribution directory (C9 publishing): writes\n`refdist.toml`, `provenance.md`, and a "
             "`LICENSE` stub from the given\nmetadata. The caller writes the data file separately. `columns` "
             "should\nmatch the data file's columns. Returns the scaffolded distribution.");

PyObject* store_root(kit::ArgsOf<kit::Opt<kit::Text>>& a) {
  auto [root] = a.take();
  // A given root is returned word for word without opening a store, so an answer here does not
  // show that the directory exists.
  if (root) return kit::to_py(*root).release();
  // Opening the per-user store is what finds its path, so merely asking for the default can create
  // the directory.
  return kit::to_py(refdist::RefdistStore::user_default().root()).release();
}
KIT_FUNCTION(refdist, store_root, "(*, root=None) -> str",
             "Filesystem path of the active reference-distribution store. With\n`root=None`, the per-user default "
             "(`~/.local/share/vonel/refdist/` or\nthe platform equivalent), created if missing.");

}  // namespace
