// The literature citations of a bundle's analyses (class Citation, declared in records.cpp) and the reference-distribution
// pins of project.toml, as Project methods.
#include <unordered_map>

#include "bindings_project.hpp"
#include "citation/citation.hpp"
#include "refdist/pins.hpp"

namespace {

// The doc text is an expression, joined when the method is registered: the list of ids comes from
// the engine's cited_processors(), so it needs no copy here that could fall behind.
KIT_FORWARD_PROJECT(citations, vonel::citation::citations, "(bundle_id)",
                    "The literature citations of the processing runs recorded for the bundle under a cited "
                    "processor id: one per cited processor, in the order of each processor's first run.\n\n"
                    "The analysis functions (vonel.mfcc, vonel.formants ...) record no runs: record one with "
                    "`record_processing_run(bundle_id, kind, processor_id)` under the id of the analysis used for "
                    "it to be cited. Imports, criterion runs and embeddings record runs of ids that cite nothing. "
                    "The cited ids:\n\n" +
                        vonel::citation::cited_processors());

// An id has one pin at most: pinning version "1" and then "2" leaves only "2".
KIT_FORWARD_PROJECT(pin_refdist, vonel::refdist::pin_refdist, "(id, version)",
                    "Pins reference distribution `id` at `version` in the `[refdist]` table of project.toml, replacing an "
                    "earlier pin of that id. The file is rewritten whole: its keys and values are kept, its comments "
                    "and layout are not.");

// Written by hand, unlike its neighbours, because the engine's pins have to be turned into a
// Python dict.
PyObject* refdist_pins(kit::Args& a) {
  auto project = bindings::use_project(a);
  std::unordered_map<std::string, std::string> pins;
  // The strings are moved out of the engine's result, which is a temporary that the loop keeps
  // alive until it ends. emplace keeps the first entry if an id came twice.
  for (auto& [id, version] : vonel::refdist::refdist_pins(*project)) pins.emplace(std::move(id), std::move(version));
  kit::Ref dict = kit::check(PyDict_New());
  // PyDict_SetItem takes its own references, so the temporary key and value are released after
  // each step. A failure throws, and the Ref then frees the unfinished dict.
  for (const auto& [id, version] : pins)
    kit::check_status(PyDict_SetItem(dict.get(), kit::str(id).get(), kit::str(version).get()));
  return dict.release();
}
KIT_METHOD(Project, refdist_pins, "() -> dict[str, str]",
           "The pinned reference distributions, as a dict of id to version (in no particular order).");

// Returning a flag makes a repeated removal harmless: the second call just gives False.
KIT_FORWARD_PROJECT(remove_refdist_pin, vonel::refdist::remove_refdist_pin, "(id)",
                    "Removes the pin of `id`; True when there was one, False (and project.toml untouched) otherwise.");

}  // namespace
