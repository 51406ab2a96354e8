// Paths that the project's database names: stored relative to the project root, they must stay
// under it. A stored path is the one input that a damaged or hostile database controls, so every
// path read from the database goes through contained_path before anything opens, writes or
// removes a file by it.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace vonel::base {

// `root / relative` when `relative` stays inside `root`: it is not empty, relative (no root name
// or root directory), has no ".." component, and what of it exists resolves, symbolic links
// followed, to a place under the resolved root. None otherwise.
std::optional<std::filesystem::path> contained_path(const std::filesystem::path& root,
                                                    std::string_view relative);

}  // namespace vonel::base
