// Project methods that move a bundle's annotations to and from Praat TextGrid files.
#include "bindings_project.hpp"
#include "corpus/project.hpp"
#include "io/textgrid_exchange.hpp"
#include "kit/class.hpp"

namespace {

PyObject* export_textgrid(kit::Args& a) {
  auto project = bindings::use_project(a);
  auto [bundle_id, path, tier_ids] = a.take<kit::Id, kit::Path, kit::Opt<kit::List<kit::Id>>>();
  vonel::io::export_textgrid(*project, bundle_id, path, tier_ids);
  Py_RETURN_NONE;
}
KIT_METHOD(Project, export_textgrid, "(bundle_id, path, *, tier_ids=None)",
           "Writes the bundle's sparse tiers to a Praat TextGrid file (long text form).\n\n"
           "Without `tier_ids` every interval, point and reference tier is written; with it, only "
           "the bundle's sparse tiers whose id is listed (other ids are ignored), in tier order. "
           "Intervals are laid out without gaps, references on a 1 ms grid; labels carry each "
           "annotation's extra JSON as \" {json:...}\". An existing file is replaced.");

PyObject* import_textgrid(kit::Args& a) {
  auto project = bindings::use_project(a);
  auto [path, bundle_id] = a.take<kit::Path, kit::Id>();
  return kit::to_list(vonel::io::import_textgrid(*project, path, bundle_id)).release();
}
KIT_METHOD(Project, import_textgrid, "(path, bundle_id)",
           "Reads a Praat TextGrid (long or short text form, UTF-8) into new tiers of the bundle.\n\n"
           "Each IntervalTier becomes an interval tier, each TextTier a point tier, named as in "
           "the file; labels are split back into label and extra. The import is recorded as a "
           "processing run. Returns the new tier ids in file order. A refused tier or annotation "
           "leaves the project as it was.");

}  // namespace
