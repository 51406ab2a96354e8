// TextGrid exchange of a project's bundle: its sparse tiers written as one TextGrid document, and
// TextGrid files read back as new tiers with their annotations. Python sees these as the
// Project methods export_textgrid and import_textgrid.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "corpus/annotations.hpp"
#include "io/textgrid.hpp"

namespace vonel::corpus {
class Project;
}

namespace vonel::io {

// Writes the bundle's sparse tiers to `path` as a TextGrid in the long text form: every sparse
// tier, or, given `tier_ids`, those whose id is listed (other ids are ignored), in the order of
// the bundle's tier list. Intervals are laid out gap-free, references on a 1 ms grid with their
// target in the label; the document ends at the bundle's duration or the latest time in it.
// The file is created or truncated only once the whole document is built.
void export_textgrid(corpus::Project& project, int64_t bundle_id, const std::filesystem::path& path,
                     const std::optional<std::vector<int64_t>>& tier_ids);

// Adds one new tier per TextGrid tier (interval or point) with its annotations, labels decoded
// into label and extra, and records the import as a processing run; returns the new tier ids in
// file order. All of it is one transaction: a refused tier or annotation leaves the bundle, its
// tiers and its processing runs as they were.
std::vector<int64_t> import_textgrid(corpus::Project& project, const std::filesystem::path& path,
                                     int64_t bundle_id);

// An interval tier's annotations as a gap-free TextGrid interval list: ordered by start (a
// stable sort), with empty entries filling the gaps from 0 on. Starts within 1e-9 of the
// previous end count as touching; an earlier start is an overlap and is refused (Corpus).
std::vector<textgrid::IntervalEntry> build_interval_entries(std::vector<corpus::Interval> intervals);

}  // namespace vonel::io
