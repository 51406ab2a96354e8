// Reference distributions: published or locally built values of an acoustic measure that a
// speaker's measurements are compared with. Each is a directory with a manifest (refdist.toml)
// and usually one Parquet data file; a store is a root directory with one such directory per
// distribution. The store keeps nothing in memory: every operation reads the directory anew.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "refdist/manifest.hpp"

namespace vonel::refdist {

namespace fs = std::filesystem;

// Texts that distributions are matched on (query facets, filter values against data cells)
// compare with only the ASCII letters A to Z folded: same length in bytes, equal bytes after
// folding. Nothing else folds ("É" does not match "é").
bool ascii_equal_ignore_case(std::string_view a, std::string_view b);

// Mean, sample standard deviation (divisor n - 1) and percentiles of a measure.
struct Summary {
  uint64_t n = 0;
  double mean = 0, sd = 0, min = 0, p5 = 0, p25 = 0, p50 = 0, p75 = 0, p95 = 0, max = 0;

  // Percentiles interpolate linearly between the sorted samples at (n - 1) * q. NaN samples are
  // left out (they are no observation) and do not count in n; none when no sample is left.
  static std::optional<Summary> from_samples(std::span<const double> samples);
};

// An equal-width histogram: edges ascending, one more than the counts.
struct Histogram {
  std::vector<double> edges;
  std::vector<uint64_t> counts;

  // The most bins a histogram may have (2^24: 256 MiB of edges and counts), checked before
  // anything is allocated.
  static constexpr size_t kMaxBins = size_t{1} << 24;
  // The bins a caller gets when it names none.
  static constexpr size_t kDefaultBins = 20;

  // `bins` equal bins from the smallest to the largest sample, the largest joining the last
  // bin; samples of one value make one bin of width 1 around it. NaN and infinite samples fall
  // in no bin (an equal-width bin cannot hold them). None without a finite sample or with zero
  // bins. More than kMaxBins bins (for samples of more than one value) is RefDist
  // "histogram: {} bins exceed the limit of 16777216".
  static std::optional<Histogram> from_samples(std::span<const double> samples, size_t bins);
};

// Rows of a data file whose cells in each named column equal the value (ASCII case folded); a
// null cell never matches. An empty filter keeps every row.
using Filter = std::vector<std::pair<std::string, std::string>>;

// One distribution: its manifest and its directory.
struct RefDist {
  RefdistManifest manifest;
  fs::path dir;

  // The data file, when the manifest names one (an absolute name stands for itself).
  std::optional<fs::path> data_path() const;
  // The numbers of one column (64- or 32-bit floats, 64- or 32-bit signed integers) in the rows
  // that pass the filter, in file order. The file is read anew on every call.
  std::vector<double> column_f64(std::string_view column, const Filter& filter) const;
  // Observed distributions and target zones: the summary of the samples. A
  // summary_normative_range distribution: the normal model of its published "mean" and "sd" rows
  // (column "stat"), n being the manifest's speaker count.
  Summary summary(std::string_view parameter, const Filter& filter) const;
  // Raw samples only: a summary_normative_range distribution is refused.
  Histogram histogram(std::string_view parameter, size_t bins, const Filter& filter) const;
  // The two columns paired row by row.
  std::vector<std::pair<double, double>> points2d(std::string_view x_parameter, std::string_view y_parameter,
                                                  const Filter& filter) const;
};

// The facets of a query; an absent facet matches every distribution. Text facets compare with
// ascii_equal_ignore_case; a facet against an empty list never matches.
struct QuerySpec {
  std::optional<std::string> parameter;  // an entry of measure.parameters
  std::optional<std::string> language;   // population.language
  std::optional<std::string> variety;    // population.variety
  std::optional<std::string> sex;        // an entry of population.sex
  std::optional<std::string> age_band;   // an entry of population.age_band
  std::optional<std::string> phone;      // an entry of measure.phones
  std::optional<MeasureKind> kind;       // measure.kind
};

class RefdistStore {
 public:
  explicit RefdistStore(fs::path root) : root_(std::move(root)) {}
  // The per-user store: "refdist" in the application's per-user data directory, created (with
  // its parents) when missing.
  static RefdistStore user_default();

  const fs::path& root() const { return root_; }

  // Every immediate sub-directory of the root (symbolic links to directories included) holding
  // a readable, valid refdist.toml, sorted by id, then version, as bytes (stable). Anything
  // unreadable or invalid is skipped silently; a missing root lists nothing.
  std::vector<RefDist> list() const;
  // The first listed distribution with exactly this id and version.
  std::optional<RefDist> get(std::string_view id, std::string_view version) const;
  // The listed distributions matching every present facet, in list order.
  std::vector<RefDist> query(const QuerySpec& spec) const;
  // Copies the regular files of `source` (not its sub-directories or links) into
  // "<root>/<id>__<version>", replacing files of the same names and keeping others. An id or
  // version that would lead out of that one directory is refused before anything is created; a
  // source that already is the destination is left as it is.
  RefDist install_from_dir(const fs::path& source) const;

 private:
  fs::path root_;
};

// Writes a new distribution directory for publishing: refdist.toml from the manifest,
// provenance.md (the text, or a template when it is blank) and a LICENSE stub naming the
// manifest's licence. The caller writes the data file. Nothing is validated.
RefDist scaffold(const fs::path& dest, const RefdistManifest& manifest, std::string_view provenance);

}  // namespace vonel::refdist
