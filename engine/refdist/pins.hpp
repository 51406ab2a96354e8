// Pins of reference distributions in a project: the `[refdist]` table of project.toml maps each
// distribution id to the version the project's analyses use, so that the project reopens against
// the same data. Pins are not checked against any store.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "corpus/project.hpp"

namespace vonel::refdist {

// Sets the pin of `id` (replacing an earlier one) and rewrites project.toml whole: every key of
// the file is kept with its value, in key order; comments and layout are not. Refused when the
// file's `refdist` key holds something other than a table.
void pin_refdist(corpus::Project& project, std::string_view id, std::string_view version);
// The pins, (id, version) in id order; entries that are not strings are left out, and a file
// without a `refdist` table has none.
std::vector<std::pair<std::string, std::string>> refdist_pins(corpus::Project& project);
// Removes the pin of `id` (whatever its value) and rewrites the file; false, with the file left
// untouched, when there was none.
bool remove_refdist_pin(corpus::Project& project, std::string_view id);

}  // namespace vonel::refdist
