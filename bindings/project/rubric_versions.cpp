// Published rubric versions from Python: the Project methods that publish, list and read them.
#include "bindings_project.hpp"
#include "corpus/rubric.hpp"

namespace {

// Adds three Python methods to Project, all plain forwards to the C++ member of the same name, so
// only signatures and help text live here. By that text the version number is the key: publishing
// twice under version 2 leaves one snapshot, and reading an unpublished number gives None.
KIT_FORWARD_PROJECT(publish_rubric_version, vonel::corpus::Project::publish_rubric_version, "(note=None)",
                    "Stores a snapshot of the rubric (name, guidelines, statuses, tier settings with their "
                    "vocabularies) under its current version number and returns it as stored.\n\n"
                    "Publishing again under the same version replaces that snapshot and its note; a new "
                    "version starts with `set_rubric(name, version + 1)`. Requires a rubric.");

KIT_FORWARD_PROJECT(rubric_versions, vonel::corpus::Project::rubric_versions, "()", "Every published rubric version, by ascending version.");

KIT_FORWARD_PROJECT(get_rubric_version, vonel::corpus::Project::get_rubric_version, "(version)",
                    "The published rubric version of that number, or None when it was never published.");

}  // namespace
