// EAF exchange of a bundle: its sparse tiers written as one ELAN document (tier hierarchy,
// time-aligned annotations in milliseconds, references as symbolic associations), and EAF files
// read back as new tiers, parents first, with their annotations.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "io/eaf.hpp"

namespace vonel::corpus {
class Project;
}

namespace vonel::io {

// Writes the bundle's sparse tiers to `path`: every sparse tier, or, given `tier_ids`, those whose
// id is listed (other ids are ignored), in the order of the bundle's tier list. A tier keeps its
// parent only when the parent is written too. Times are whole milliseconds (halves away from
// zero, saturating); a point lasts 1 ms. The file is written only once the whole document is
// built; a text that XML cannot carry is refused (Corpus) before that.
void export_eaf(corpus::Project& project, int64_t bundle_id, const std::filesystem::path& path,
                const std::optional<std::vector<int64_t>>& tier_ids);

// Adds one new tier per EAF tier, parents first, and its annotations, and records the import as a
// processing run; returns the new tier ids in creation order. A tier whose linguistic type is a
// symbolic association becomes a reference tier; one whose time-aligned annotations all last at
// most 2 ms a point tier; any other an interval tier. All of it is one transaction: a refused tier
// or annotation leaves the bundle, its tiers and its processing runs as they were.
std::vector<int64_t> import_eaf(corpus::Project& project, const std::filesystem::path& path,
                                int64_t bundle_id);

// Positions of `tiers` in creation order: every tier after its parent, tiers without a parent
// relation in document order. A cycle of parent references or a parent that no tier names is
// refused (Corpus).
std::vector<size_t> topo_sort_eaf_tiers(const std::vector<eaf::EafTier>& tiers);

}  // namespace vonel::io
