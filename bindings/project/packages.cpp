// Annotator packages and WAV splitting from Python: the Project methods that export an annotator's package, import one back and
// bring a long WAV file in as a series of bundles.

#include "base/utf8.hpp"
#include "bindings_project.hpp"
#include "io/annotator_package.hpp"
#include "io/wav_split.hpp"

namespace {

// An annotator's share of the corpus leaves as a small project and its results come back into
// separate tiers, so several annotators can work on the same bundles without overwriting each
// other. Splitting a long WAV file is a separate way to create bundles.
KIT_FORWARD_PROJECT(export_annotator_package, vonel::io::export_annotator_package, "(annotator, dest_dir)",
                    "Writes the annotator's package into `dest_dir` (absent or an empty directory).\n\n"
                    "The package is a project of its own, named \"<project name> [<annotator>]\": every bundle "
                    "on which the annotator (matched exactly) holds an assignment, with its audio, its "
                    "interval and point tiers and their annotations, the annotator's targets and assignments "
                    "there, and the rubric, plus the manifest vonel_export.json. Nothing is written for a "
                    "blank annotator or one without assignments.");

// Bundles are matched by name, so one renamed here after the export is no longer found. Work by
// "A1" on "vowels" lands in "vowels [A1]" and leaves "vowels" alone; importing again replaces that
// content instead of adding to it.
KIT_FORWARD_PROJECT(import_annotator_package, vonel::io::import_annotator_package, "(package_dir)",
                    "Lands an annotator package's work in this project.\n\n"
                    "For each package bundle whose name a bundle here has, the package tiers named by the "
                    "target types of the annotator's targets replace the content of the tiers "
                    "\"<tier> [<annotator>]\" (created when absent), and the annotator's assignments that "
                    "match the package's (same bundle, region and target type) become \"done\". A refusal "
                    "leaves the project as it was.");

// With the prefix "talk" and 10 s chunks, a 25 s file gives talk_001 and talk_002 of 10 s and
// talk_003 of 5 s.
KIT_FORWARD_PROJECT(add_bundle_split, vonel::io::add_bundle_split, "(name_prefix, source_audio_path, chunk_seconds)",
                    "Splits a WAV file into bundles of `chunk_seconds` each (at least 0.1 s; the last holds "
                    "the rest) and returns their ids in order.\n\n"
                    "The pieces keep the source's sample format bit for bit and are written to "
                    "signals/original/<prefix>_001.wav, _002.wav, ... (the prefix made file-name safe); the "
                    "bundles are named \"<prefix>_001\", ... with the prefix as given. The source is read once, "
                    "piece by piece.");

}  // namespace
