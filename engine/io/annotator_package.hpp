// Annotator packages: the part of a project that one annotator works on (the bundles holding
// their assignments, with audio, interval and point tiers and annotations, their targets and
// assignments, and the rubric) exported as a project of its own with a manifest, and the work
// done in it imported back onto per-annotator tiers "<tier> [<annotator>]".
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace vonel::corpus {
class Project;
}

namespace vonel::io {

inline constexpr std::string_view kManifestFileName = "vonel_export.json";
// The most a package manifest holds: four short members.
inline constexpr uint64_t kManifestFileLimit = 1 << 20;
inline constexpr std::string_view kPackageFormat = "vonel-annotator-package/1";

// The manifest at a package's root. Only `annotator` is used when a package is imported.
struct ExportManifest {
  std::string format;
  std::string annotator;
  std::string source_project;
  int64_t schema_version = 0;
};

struct ExportSummary {
  std::string annotator;
  std::filesystem::path path;  // as the caller gave it
  uint64_t bundles = 0;
  uint64_t targets = 0;
  uint64_t assignments = 0;
};

struct ImportSummary {
  std::string annotator;
  uint64_t bundles_matched = 0;
  uint64_t tiers_imported = 0;
  uint64_t annotations_imported = 0;
  uint64_t assignments_marked_done = 0;
};

// The manifest's text: the four members in order, one per line, indented by two spaces, texts
// escaped as JSON ("\uXXXX" only for control characters without a short escape), every other
// character as UTF-8, no line break at the end.
std::string export_manifest_text(const ExportManifest& manifest);
// Writes the manifest of a package for `annotator` from `source_project` (with this package
// format and the engine's schema version) to dir/vonel_export.json, replacing it whole (Io).
void write_export_manifest(const std::filesystem::path& dir, std::string_view annotator,
                           std::string_view source_project);
// Reads a manifest: an object with the four members (others ignored, none given twice) or an
// array of the four values in order; texts must be strings and the version an integer in the
// signed 64-bit range. A refusal is Corpus "bad manifest: {reason}".
ExportManifest read_export_manifest(std::string_view json);

// Writes the annotator's package into `dest_dir` (absent or an empty directory): a new project
// named "<source name> [<annotator>]" and its manifest. The annotator is matched byte for byte;
// one that is blank, or that holds no assignment, is refused before anything is written. A
// failure later leaves what was written so far, without a manifest.
ExportSummary export_annotator_package(corpus::Project& project, std::string_view annotator,
                                       const std::filesystem::path& dest_dir);

// Imports a package's work: for each package bundle whose name a bundle of the project has (the
// first in id order), the package tiers named by the target types of the annotator's targets
// replace the content of the project's tiers "<type> [<annotator>]" (created when absent), and
// the annotator's assignments that match the package's (same bundle, start, end and target type)
// become "done". A package naming one matched bundle twice is refused. All of it is one
// transaction in the project: a refusal leaves the project as it was.
ImportSummary import_annotator_package(corpus::Project& project, const std::filesystem::path& package_dir);

}  // namespace vonel::io
