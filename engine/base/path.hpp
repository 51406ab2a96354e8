// Paths inside a project: stored relative to the project root, they must stay under it. A stored
// path is the one input that a damaged or hostile database controls, so every path read from the
// database goes through these checks before anything opens, writes or removes a file by it; and
// so does every path that the project's own writers place a file at, since a symbolic link in
// the project's folders could lead anywhere.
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

// `root / relative` when `relative` names a file of the folder `folder` (a relative path under
// `root` such as "signals/original"; empty for the root itself): `relative` is a relative path
// without "." or ".." components that lies below `folder`; what of it exists resolves, symbolic
// links followed, to a place below the resolved root joined with `folder` (so a folder that is
// itself a link, or lies behind one, leads nowhere, while a link to another file of the folder
// stays inside); and if it exists it is a regular file. None otherwise.
std::optional<std::filesystem::path> contained_file(const std::filesystem::path& root, std::string_view folder,
                                                    std::string_view relative);

// Whether `root / relative` is a directory reached without any symbolic link below `root`.
bool is_real_folder(const std::filesystem::path& root, const std::filesystem::path& relative);

}  // namespace vonel::base
