// Project methods that move a bundle's annotations to and from Praat TextGrid files.
#include "bindings_project.hpp"
#include "corpus/project.hpp"
#include "io/textgrid_exchange.hpp"
#include "kit/class.hpp"

namespace {

// Forwards to two free functions in vonel::io rather than to Project members, so the file format
// is handled there and this code holds only the Python signatures and help text. Export takes the
// bundle first and the path second.
KIT_FORWARD_PROJECT(export_textgrid, vonel::io::export_textgrid, "(bundle_id, path, *, tier_ids=None)",
                    "Writes the bundle's sparse tiers to a Praat TextGrid file (long text form).\n\n"
                    "Without `tier_ids` every interval, point and reference tier is written; with it, only "
                    "the bundle's sparse tiers whose id is listed (other ids are ignored), in tier order. "
                    "Intervals are laid out without gaps, references on a 1 ms grid; labels carry each "
                    "annotation's extra JSON as \" {json:...}\". An existing file is replaced.");

// Takes the path first, the reverse of export_textgrid. It makes new tiers instead of updating
// existing ones, so importing the same file twice gives the bundle two sets.
KIT_FORWARD_PROJECT(import_textgrid, vonel::io::import_textgrid, "(path, bundle_id)",
                    "Reads a Praat TextGrid (long or short text form, UTF-8) into new tiers of the bundle.\n\n"
                    "Each IntervalTier becomes an interval tier, each TextTier a point tier, named as in "
                    "the file; labels are split back into label and extra. The import is recorded as a "
                    "processing run. Returns the new tier ids in file order. A refused tier or annotation "
                    "leaves the project as it was.");

}  // namespace
