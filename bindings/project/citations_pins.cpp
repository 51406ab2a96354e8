// The literature citations of a bundle's analyses (class Citation) and the reference-distribution
// pins of project.toml, as Project methods.
#include <unordered_map>

#include <fmt/format.h>

#include "bindings_project.hpp"
#include "citation/citation.hpp"
#include "error/format.hpp"
#include "refdist/pins.hpp"

using vonel::citation::Citation;
using vonel::base::quoted;

namespace {

kit::Class<Citation> citation_class(
    kit::Module::native, "Citation",
    "The literature reference of an analysis that a bundle used.\n\nReturned by `Project.citations(bundle_id)`.",
    {
        {"processor_id", kit::field<&Citation::processor_id>,
         "The processor cited, equal to a `ProcessingRun.processor_id`."},
        {"reference", kit::field<&Citation::reference>, "Full reference text."},
        {"doi", kit::field<&Citation::doi>, "Bare DOI when one exists, else None."},
    },
    [](const Citation& c) {
      return fmt::format("Citation(processor_id={}, doi={})", quoted(c.processor_id), quoted(c.doi));
    });

PyObject* citations(kit::Args& a) {
  auto project = bindings::use_project(a);
  auto [bundle_id] = a.take<kit::Id>();
  return citation_class.wrap_all(vonel::citation::citations(*project, bundle_id)).release();
}
KIT_METHOD(Project, citations, "(bundle_id)",
           "The literature citations of the analyses recorded for the bundle: one per cited processor, in the "
           "order of each processor's first processing run. Analyses without a citation are left out.");

PyObject* pin_refdist(kit::Args& a) {
  auto project = bindings::use_project(a);
  auto [id, version] = a.take<kit::Text, kit::Text>();
  vonel::refdist::pin_refdist(*project, id, version);
  Py_RETURN_NONE;
}
KIT_METHOD(Project, pin_refdist, "(id, version)",
           "Pins reference distribution `id` at `version` in the `[refdist]` table of project.toml, replacing an "
           "earlier pin of that id. The file is rewritten whole: its keys and values are kept, its comments "
           "and layout are not.");

PyObject* refdist_pins(kit::Args& a) {
  auto project = bindings::use_project(a);
  a.take<>();
  std::unordered_map<std::string, std::string> pins;
  for (auto& [id, version] : vonel::refdist::refdist_pins(*project)) pins.emplace(std::move(id), std::move(version));
  kit::Ref dict = kit::check(PyDict_New());
  for (const auto& [id, version] : pins)
    kit::check_status(PyDict_SetItem(dict.get(), kit::str(id).get(), kit::str(version).get()));
  return dict.release();
}
KIT_METHOD(Project, refdist_pins, "()",
           "The pinned reference distributions, as a dict of id to version (in no particular order).");

PyObject* remove_refdist_pin(kit::Args& a) {
  auto project = bindings::use_project(a);
  auto [id] = a.take<kit::Text>();
  return kit::to_py(vonel::refdist::remove_refdist_pin(*project, id)).release();
}
KIT_METHOD(Project, remove_refdist_pin, "(id)",
           "Removes the pin of `id`; True when there was one, False (and project.toml untouched) otherwise.");

}  // namespace
