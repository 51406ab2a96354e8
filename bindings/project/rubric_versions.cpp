// Published rubric versions from Python: the value classes RubricVersion and RubricTierSnapshot,
// and the Project methods that publish, list and read them.
#include <fmt/format.h>

#include "bindings_project.hpp"
#include "corpus/rubric.hpp"
#include "error/format.hpp"

using vonel::corpus::RubricTierSnapshot;
using vonel::corpus::RubricVersion;
using vonel::corpus::StatusDef;
using vonel::corpus::VocabEntry;
using vonel::base::quoted;

namespace {

kit::Class<RubricTierSnapshot> tier_snapshot_class(
    kit::Module::native, "RubricTierSnapshot",
    "One rubric tier with its controlled vocabulary, as a published rubric version holds it.",
    {
        {"tier_name", kit::field<&RubricTierSnapshot::tier_name>, "Tier name the settings apply to."},
        {"description", kit::field<&RubricTierSnapshot::description>, "Guidelines for the tier name, or None."},
        {"closed_vocabulary", kit::field<&RubricTierSnapshot::closed_vocabulary>,
         "True when labels outside the vocabulary were refused."},
        {"vocab",
         [](const RubricTierSnapshot& t) { return kit::Class<VocabEntry>::wrap_all(t.vocab).release(); },
         "A new list of VocabEntry, by sort order, then value, on every read.", "list[VocabEntry]"},
    },
    [](const RubricTierSnapshot& t) {
      return fmt::format("RubricTierSnapshot(tier_name={}, closed={}, vocab={})", quoted(t.tier_name),
                         t.closed_vocabulary, t.vocab.size());
    });

kit::Class<RubricVersion> rubric_version_class(
    kit::Module::native, "RubricVersion",
    "A published snapshot of the rubric.\n\nReturned by `Project.publish_rubric_version(...)`, "
    "`Project.rubric_versions()` and `Project.get_rubric_version(version)`.",
    {
        {"version", kit::field<&RubricVersion::version>, "The rubric version captured."},
        {"name", kit::field<&RubricVersion::name>, "The rubric's name at publication."},
        {"guidelines", kit::field<&RubricVersion::guidelines>, "The rubric's guidelines at publication, or None."},
        {"note", kit::field<&RubricVersion::note>, "The note given at publication, or None."},
        {"created_at", kit::field<&RubricVersion::created_at>, "Time of the (last) publication (UTC text)."},
        {"statuses",
         [](const RubricVersion& v) { return kit::Class<StatusDef>::wrap_all(v.statuses).release(); },
         "A new list of StatusDef, in the snapshot's order, on every read.", "list[StatusDef]"},
        {"tiers", [](const RubricVersion& v) { return tier_snapshot_class.wrap_all(v.tiers).release(); },
         "A new list of RubricTierSnapshot, by tier name, on every read.", "list[RubricTierSnapshot]"},
    },
    [](const RubricVersion& v) {
      return fmt::format("RubricVersion(version={}, name={}, tiers={})", v.version, quoted(v.name), v.tiers.size());
    });

KIT_FORWARD_PROJECT(publish_rubric_version, vonel::corpus::Project::publish_rubric_version, "(note=None)",
                    "Stores a snapshot of the rubric (name, guidelines, statuses, tier settings with their "
                    "vocabularies) under its current version number and returns it as stored.\n\n"
                    "Publishing again under the same version replaces that snapshot and its note; a new "
                    "version starts with `set_rubric(name, version + 1)`. Requires a rubric.");

KIT_FORWARD_PROJECT(rubric_versions, vonel::corpus::Project::rubric_versions, "()", "Every published rubric version, by ascending version.");

KIT_FORWARD_PROJECT(get_rubric_version, vonel::corpus::Project::get_rubric_version, "(version)",
                    "The published rubric version of that number, or None when it was never published.");

}  // namespace
