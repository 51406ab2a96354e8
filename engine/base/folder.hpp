// A folder held open. A path is resolved once, when its folder is opened; every check after that
// looks at the handle (its identity: device and inode) and every act goes through it (openat,
// fstatat, renameat, unlinkat), so that a symbolic link swapped into the path between the check
// and the act cannot send the act anywhere else. An entry written is written under a temporary
// name and renamed over its name in the same folder: a link at the name is replaced, not followed.
// Reports failures as std::error_code (the system's errno) and never throws.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/path.hpp"

namespace vonel::base {

class Folder {
 public:
  Folder() = default;
  ~Folder();
  Folder(Folder&& other) noexcept;
  Folder& operator=(Folder&& other) noexcept;
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;

  // The folder at `path` ("" is the working directory), symbolic links on the way followed, here
  // and once.
  static std::error_code open(const std::filesystem::path& path, Folder& out);
  // The folder `name` of this one; a symbolic link at `name` is followed only when `follow`, and
  // then `name` may be a path too, resolved from this folder (".", "a/b", "../c").
  std::error_code open_child(std::string_view name, Folder& out, bool follow = false) const;
  // Another handle of the same folder.
  std::error_code duplicate(Folder& out) const;

  // A path that reaches this folder through its handle, whatever becomes of the path that opened
  // it (on Linux /proc/self/fd/<n>, when it leads here); none where the system has no such path.
  // For writers that take only a path.
  std::optional<std::filesystem::path> path_through() const;

  bool is_open() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  const FileId& id() const { return id_; }

  // What stands at the entry `name` (what a symbolic link there leads to when `follow`), or none.
  // `name` may be a path too, resolved from this folder (an absolute one as it stands).
  std::optional<struct stat> stat(std::string_view name, bool follow) const;
  // Whether this folder is `ancestor` or lies inside it, judged by the ".." entries from here up
  // (the folder's real place, whatever path opened it): false when the walk reaches `stop` or the
  // system's root first, none when it cannot be made.
  std::optional<bool> lies_in(const FileId& ancestor, const FileId& stop) const;
  // The names in the folder ("." and ".." left out), each with whether it is a folder that is no
  // symbolic link.
  struct Name {
    std::string name;
    bool is_folder;
  };
  std::error_code names(std::vector<Name>& out) const;

  // Removes the entry `name`: a file or a symbolic link itself, never what it leads to.
  std::error_code remove(std::string_view name) const;
  // Removes the folder `name` with everything in it; symbolic links in it are removed, never
  // followed.
  std::error_code remove_tree(std::string_view name) const;
  // Renames the entry `from` to `to`, both of this folder (over what is at `to`, a link itself).
  std::error_code rename(std::string_view from, std::string_view to) const;
  // Makes the folder's entries reach the disk (fsync of the folder), so that a file renamed into it
  // keeps its name after a power loss. A file system that cannot sync a folder counts as done.
  std::error_code sync() const;

 private:
  int fd_ = -1;
  FileId id_{};
};

// The entry a path ends in: its folder, opened (symbolic links on the way followed, once), and its
// name there.
struct Entry {
  Folder folder;
  std::string name;
};
// For "a/b/c.txt": the open folder "a/b" and "c.txt" ("c.txt" alone lies in the working
// directory). A path that ends in a separator, "." or ".." names a folder, not an entry of one:
// EISDIR.
std::error_code open_entry(const std::filesystem::path& path, Entry& out);

}  // namespace vonel::base
