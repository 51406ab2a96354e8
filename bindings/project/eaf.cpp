// Project methods that move a bundle's annotations to and from ELAN EAF files.
#include "bindings_project.hpp"
#include "corpus/project.hpp"
#include "io/eaf_exchange.hpp"
#include "kit/class.hpp"

namespace {

// The two methods exchange a bundle's sparse tiers with ELAN, and a round trip is close but not
// exact: times are cut to whole milliseconds, and a tier exported without its parent comes back
// without one. A mistyped id in `tier_ids` raises no error; its tier is just absent from the file.
// Note that the bundle id comes first here and second in import_eaf.
KIT_FORWARD_PROJECT(export_eaf, vonel::io::export_eaf, "(bundle_id, path, *, tier_ids=None)",
                    "Writes the bundle's sparse tiers to an ELAN EAF 2.8 file.\n\n"
                    "Without `tier_ids` every interval, point and reference tier is written; with it, only "
                    "the bundle's sparse tiers whose id is listed (other ids are ignored), in tier order. "
                    "Times are whole milliseconds, a point lasts 1 ms, references become symbolic "
                    "associations carrying their target; a tier keeps its parent when the parent is "
                    "written too. Labels carry each annotation's extra JSON as \" {json:...}\". An existing "
                    "file is replaced.");

// The 2 ms limit lets exported points, 1 ms long, return as points. It also means that an interval
// tier holding just 1.000 to 1.002 s comes back as a point tier.
KIT_FORWARD_PROJECT(import_eaf, vonel::io::import_eaf, "(path, bundle_id)",
                    "Reads an ELAN EAF file into new tiers of the bundle, parents before children.\n\n"
                    "A tier of a symbolic-association type becomes a reference tier, one whose annotations "
                    "all last at most 2 ms a point tier, any other an interval tier; child tiers keep their "
                    "parent. Labels are split back into label and extra. The import is recorded as a "
                    "processing run. Returns the new tier ids in creation order. A refused tier or "
                    "annotation leaves the project as it was.");

}  // namespace
