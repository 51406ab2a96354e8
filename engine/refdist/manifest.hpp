// The manifest of a reference distribution, `refdist.toml`: what the distribution measures, on
// whom, under which licence and citation, and where its data file is. Read by every store
// operation, written by the scaffold.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vonel::refdist {

// How the data file's rows are to be read (see stats.hpp). Declared in the order of kNames.
enum class MeasureKind { ObservedDistribution, SummaryNormativeRange, TargetZone };

inline constexpr std::array<std::string_view, 3> kMeasureKindNames = {
    "observed_distribution", "summary_normative_range", "target_zone"};

std::string_view measure_kind_name(MeasureKind kind);
// Exact, case-sensitive: "Target_Zone" names no kind.
std::optional<MeasureKind> measure_kind_from_name(std::string_view name);
// The kind a caller names; any other text is refused (EngineError::refused): "unknown measure
// kind "x"; expected observed_distribution | summary_normative_range | target_zone".
MeasureKind parse_measure_kind(std::string_view name);

struct Citation {
  std::vector<std::string> authors;
  std::optional<int32_t> year;
  std::optional<std::string> journal;
  std::optional<std::string> bibtex;

  bool operator==(const Citation&) const = default;
};

struct Population {
  std::optional<std::string> language;
  std::optional<std::string> variety;
  std::vector<std::string> sex;
  std::vector<std::string> age_band;
  std::optional<uint64_t> n_speakers;
  std::optional<uint64_t> n_tokens;

  bool operator==(const Population&) const = default;
};

struct Measure {
  MeasureKind kind = MeasureKind::ObservedDistribution;
  std::vector<std::string> parameters;  // also the data file's value columns ("F1", ...)
  std::optional<std::string> units;
  std::vector<std::string> phones;
  std::optional<std::string> context;
  std::optional<std::string> measurement_method;

  bool operator==(const Measure&) const = default;
};

struct Privacy {
  std::optional<std::string> shareability;  // "raw_samples", "summary_only"; not checked
  std::optional<uint64_t> min_n_per_subgroup;
  bool community_consent = false;

  bool operator==(const Privacy&) const = default;
};

// What a scaffold from Python writes when the caller names no data file, and its layout: one row
// per observation, one column per parameter or descriptor.
inline constexpr std::string_view kDefaultDataFile = "data.parquet";
inline constexpr std::string_view kLongShape = "long";

struct Schema {
  std::optional<std::string> data_file;  // relative to the distribution directory
  std::optional<std::string> shape;
  std::vector<std::string> columns;  // informative only

  bool operator==(const Schema&) const = default;
};

struct RefdistManifest {
  std::string id;
  std::string version;
  std::string title;
  std::optional<std::string> doi;
  std::optional<std::string> license;  // SPDX identifier
  Citation citation;
  Population population;
  Measure measure;
  Privacy privacy;
  Schema schema;

  bool operator==(const RefdistManifest&) const = default;
};
// Reads a manifest document. Keys match exactly; unknown keys are ignored at every level; only
// `id` and `version` are required. A table may also be given inline or as an array of its values
// in field order. Any fault is RefDist "invalid refdist.toml: TOML parse error at line L, column
// C ..." with the offending line and the reason (base/toml_record.hpp).
RefdistManifest parse_manifest(std::string_view text);

// The manifest as a TOML document: top-level keys, then the tables citation, population, measure,
// privacy and schema, each under its header; empty lists and absent values are left out. Reading
// it back gives the same manifest. A count above the TOML integer range is RefDist
// "cannot serialize manifest: ...".
std::string write_manifest(const RefdistManifest& manifest);

}  // namespace vonel::refdist
