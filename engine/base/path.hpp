// Paths inside a project: stored relative to the project root, they must stay under it. A stored
// path is the one input that a damaged or hostile database controls, so every path read from the
// database goes through these checks before anything opens, writes or removes a file by it; and
// so does every path that the project's own writers place a file at, since a symbolic link in
// the project's folders could lead anywhere.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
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

// The one spelling of a relative path that the project stores: its components joined with '/',
// without empty ("a//b") or "." components and without a trailing separator. ".." stays (the
// containment checks refuse it), and so does a leading '/'.
std::string normal_relative(std::string_view relative);

// A file as the file system knows it, whatever the path that reaches it: doubled separators, "."
// components, symbolic links on the way or at the end, another case of the letters where names
// are compared without it.
struct FileId {
  dev_t device;
  ino_t inode;
  auto operator<=>(const FileId&) const = default;
};
// The file at `path` (links followed), or none when nothing is there.
std::optional<FileId> file_id(const std::filesystem::path& path);
// Where `path` would lie, made absolute with the symbolic links of what exists of it resolved (for
// a path at which nothing exists yet); the path made absolute and lexically normal when that fails.
std::filesystem::path resolved_place(const std::filesystem::path& path);
// Whether `path` and `other` name the same file: one existing file for both, or, where nothing
// exists, the same resolved place.
bool same_file(const std::filesystem::path& path, const std::filesystem::path& other);

}  // namespace vonel::base
