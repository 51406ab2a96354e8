// Annotator packages and WAV splitting from Python: the value classes ExportSummary and
// ImportSummary, and the Project methods that export an annotator's package, import one back and
// bring a long WAV file in as a series of bundles.
#include <fmt/format.h>

#include "base/utf8.hpp"
#include "bindings_project.hpp"
#include "error/format.hpp"
#include "io/annotator_package.hpp"
#include "io/wav_split.hpp"

using vonel::base::quoted;
using vonel::io::ExportSummary;
using vonel::io::ImportSummary;

namespace {

kit::Class<ExportSummary> export_summary_class(
    kit::Module::native, "ExportSummary",
    "An exported annotator package: what was written into it.\n\nReturned by "
    "`Project.export_annotator_package(...)`.",
    {
        {"annotator", kit::field<&ExportSummary::annotator>, "The annotator, as given."},
        {"path",
         [](const ExportSummary& s) { return kit::to_py(vonel::base::utf8_lossy(s.path.string())).release(); },
         "The package directory, as given."},
        {"bundles", kit::field<&ExportSummary::bundles>, "Bundles written into the package."},
        {"targets", kit::field<&ExportSummary::targets>, "Targets written."},
        {"assignments", kit::field<&ExportSummary::assignments>, "Assignments written."},
    },
    [](const ExportSummary& s) {
      return fmt::format("ExportSummary(annotator={}, bundles={}, targets={}, assignments={})", quoted(s.annotator),
                         s.bundles, s.targets, s.assignments);
    });

kit::Class<ImportSummary> import_summary_class(
    kit::Module::native, "ImportSummary",
    "An imported annotator package: what it changed in the project.\n\nReturned by "
    "`Project.import_annotator_package(...)`.",
    {
        {"annotator", kit::field<&ImportSummary::annotator>, "The package's annotator (from its manifest)."},
        {"bundles_matched", kit::field<&ImportSummary::bundles_matched>,
         "Package bundles that found a project bundle of the same name."},
        {"tiers_imported", kit::field<&ImportSummary::tiers_imported>, "Per-annotator tiers filled."},
        {"annotations_imported", kit::field<&ImportSummary::annotations_imported>,
         "Interval and point annotations inserted."},
        {"assignments_marked_done", kit::field<&ImportSummary::assignments_marked_done>,
         "Assignments whose status became \"done\"."},
    },
    [](const ImportSummary& s) {
      return fmt::format(
          "ImportSummary(annotator={}, bundles_matched={}, tiers_imported={}, annotations_imported={}, "
          "assignments_marked_done={})",
          quoted(s.annotator), s.bundles_matched, s.tiers_imported, s.annotations_imported,
          s.assignments_marked_done);
    });

PyObject* export_annotator_package(kit::Args& a) {
  auto project = bindings::use_project(a);
  auto [annotator, dest_dir] = a.take<kit::Text, kit::Path>();
  return export_summary_class.wrap(vonel::io::export_annotator_package(*project, annotator, dest_dir)).release();
}
KIT_METHOD(Project, export_annotator_package, "(annotator, dest_dir)",
           "Writes the annotator's package into `dest_dir` (absent or an empty directory).\n\n"
           "The package is a project of its own, named \"<project name> [<annotator>]\": every bundle "
           "on which the annotator (matched exactly) holds an assignment, with its audio, its "
           "interval and point tiers and their annotations, the annotator's targets and assignments "
           "there, and the rubric, plus the manifest vonel_export.json. Nothing is written for a "
           "blank annotator or one without assignments.");

PyObject* import_annotator_package(kit::Args& a) {
  auto project = bindings::use_project(a);
  auto [package_dir] = a.take<kit::Path>();
  return import_summary_class.wrap(vonel::io::import_annotator_package(*project, package_dir)).release();
}
KIT_METHOD(Project, import_annotator_package, "(package_dir)",
           "Lands an annotator package's work in this project.\n\n"
           "For each package bundle whose name a bundle here has, the package tiers named by the "
           "target types of the annotator's targets replace the content of the tiers "
           "\"<tier> [<annotator>]\" (created when absent), and the annotator's assignments that "
           "match the package's (same bundle, region and target type) become \"done\". A refusal "
           "leaves the project as it was.");

PyObject* add_bundle_split(kit::Args& a) {
  auto project = bindings::use_project(a);
  auto [name_prefix, source_audio_path, chunk_seconds] = a.take<kit::Text, kit::Path, kit::F64>();
  return kit::to_py(vonel::io::add_bundle_split(*project, name_prefix, source_audio_path, chunk_seconds)).release();
}
KIT_METHOD(Project, add_bundle_split, "(name_prefix, source_audio_path, chunk_seconds)",
           "Splits a WAV file into bundles of `chunk_seconds` each (at least 0.1 s; the last holds "
           "the rest) and returns their ids in order.\n\n"
           "The pieces keep the source's sample format bit for bit and are written to "
           "signals/original/<prefix>_001.wav, _002.wav, ... (the prefix made file-name safe); the "
           "bundles are named \"<prefix>_001\", ... with the prefix as given. The source is read once, "
           "piece by piece.");

}  // namespace
