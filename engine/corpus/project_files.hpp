// The safety of a project's files: where the files that rows name lie and may be placed, whether a
// row names a file, the removal of a deleted row's file, and the places of exports to a caller's
// path. One component, owned by corpus::Project (Project::files()), and the one way the engine acts
// on those files: each folder is reached from the project's root through open handles, never
// through a symbolic link, checked by identity, and acted in through its handle (base::Folder), so
// that a folder swapped for a link meanwhile sends nothing outside the project.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/folder.hpp"
#include "corpus/db.hpp"
#include "error/error.hpp"

namespace vonel::corpus {

namespace fs = std::filesystem;

// The folders of a project that its writers put files in. Rows name files of two of them: a
// bundle's recording lies under signals/original/, a dense tier's sidecar under signals/derived/;
// project.toml lies in the root, replay scripts under recipes/.
enum class ProjectFolder { Recordings, Sidecars, Root, Recipes };
// "signals/original", "signals/derived", "" or "recipes".
std::string_view folder_path(ProjectFolder folder);
// The refusal of a place for a project file that is no file of its folder (`folder_text`:
// "signals/original/", "the project", ...): Corpus "path of a project file names no file of
// {folder_text}: {relative:?}".
EngineError no_file_of(std::string_view folder_text, std::string_view relative);

// Where a folder that an export puts in place whole lies, as `destination` names it: made absolute,
// without "." components or trailing separators ("out/pkg/." is out/pkg).
fs::path package_path(const fs::path& destination);

// The checked place of a file that a row names: the project's root and the file's folder, both
// open, the folder reached from the root without following a link, and the file's name there.
struct RowPlace {
  base::Folder root;
  base::Folder folder;  // not open when the place is unreachable
  std::string name;
  // Why the folder could not be reached, when the root or a folder on the way is missing or no
  // folder (ENOENT, ENOTDIR).
  std::error_code unreachable;
};

class ProjectFiles {
 public:
  // For the project whose absolute root and connection these are (both the project's own; the
  // project gives its component new ones when it moves).
  ProjectFiles(const fs::path& root, db::Connection& conn) : root_(&root), conn_(&conn) {}

  // The file that a path read from the database names in `folder`: `root / stored` when `stored`
  // lies below the folder and, symbolic links followed, stays there, and what exists there is a
  // regular file (base::contained_file). Anything else (a damaged or hostile row) is refused
  // before any file is read by it: Corpus "path from the database lies outside the project:
  // {:?}" when it leaves the project, else "path from the database names no file of {folder}/:
  // {:?}" (a path holding a NUL too: the system would read it only up to the NUL, another row's
  // file).
  fs::path stored_path(std::string_view stored, ProjectFolder folder) const;
  // The same check for a place that a writer of a file no row names (project.toml, a replay
  // script) puts a file at: Corpus "path of a project file names no file of {folder}/: {:?}"
  // ("of the project" for the root) when a symbolic link on the way leads elsewhere, or something
  // other than a file is there.
  fs::path place_of(std::string_view relative, ProjectFolder folder) const;

  // The place of the file that a row of `folder` will name at `relative` (its one spelling,
  // base::normal_relative): the root opened by its path, and each folder on the way opened from
  // there without following a link; the folders of `folder` itself must be there, those below it
  // (signals/derived/bundle_<n>) are made when missing, their names synced. A root or folder on
  // the way that is missing (and not the engine's to make) or no folder gives a place that is
  // `unreachable` (nothing is made: a project whose folder is gone takes no write). A link on the
  // way, a path leaving the folder, or anything at the name other than a file of the folder (or a
  // link to one) is Corpus "path of a project file names no file of {folder}/: {:?}".
  RowPlace row_place(std::string_view relative, ProjectFolder folder) const;

  // Whether a row (a bundle's recording, a sidecar) names the entry `name` of the open `folder`,
  // under whatever spelling of its path: the same existing file (device and inode: doubled
  // separators, "." and ".." components, an absolute path, symbolic links, a case the file system
  // ignores), or, where nothing exists, the same place; the rows' paths are resolved from the open
  // `root`. Every row counts, refused ones too, but for a path holding a NUL, which names no file.
  // Only rows whose path ends in the entry's name, or in the name of what a link there leads to,
  // are looked at (through the indexes of index_row_file_names), so the cost does not grow with the
  // corpus; a row that reaches the file only through a symbolic link of another name is not seen.
  // A row whose stored path is, in its one spelling, `known` (a path known to reach that entry)
  // names it without being resolved; when `known` lies in the engine's layout of `layout` (a
  // recording directly in signals/original/, a sidecar directly in signals/derived/bundle_<n>/)
  // and the entry is a file of one name, only the rows of that text and those spelled otherwise
  // are looked at, since two paths of that layout reach one file only as one text.
  bool row_names(const base::Folder& root, const base::Folder& folder, const std::string& name,
                 const std::optional<std::string>& known, std::optional<ProjectFolder> layout);

  // The file that a deleted row's path, as `stored` in the database, names, to be removed once the
  // delete has committed (remove_row_file): judged inside the delete's transaction, so that a
  // failure to judge rolls the delete back and nothing is left to do after the commit but the
  // removal itself. None when there is nothing to remove: a path holding a NUL, one that leads
  // elsewhere or names nothing, or a file that another row names (row_names). Otherwise the entry
  // that the path ends in, its spelling resolved as the system resolves it (".", "..", a link to a
  // folder, an absolute path): its folder opened once and checked by identity to be the project's
  // folder `folder` or one inside it, reached from the root without a link, and the entry a regular
  // file there (or a link to one there).
  std::optional<base::Entry> row_file_to_remove(std::string_view stored, ProjectFolder folder);
  // Removes that entry through its folder's handle (unlinkat; a link is removed itself), so that a
  // folder swapped for a link to elsewhere after the judgement removes nothing outside. A failure
  // is ignored: the row is gone and the file only wastes space.
  static void remove_row_file(const std::optional<base::Entry>& entry) noexcept;

  // The place of an export written at a caller's path: the folder the destination lies in, opened
  // once (base::open_entry), and the name there. Before it is handed out, that handle is checked
  // by identity, never by path text: a destination that is one of the project's own files is
  // refused (Corpus "export would write over a file of the project: {destination}"), before
  // anything is written. Own files are the database and its journals, project.toml, the lock,
  // the backups taken before migrations (corpus.db.bak.<N>, and corpus.db.bak.<N>.earlier-<n>
  // set aside from that name) in the project's root, by name whether or not they exist yet (the
  // ASCII letters in any case) and by identity under any other name, and a recording or a sidecar
  // that a row names (row_names). The export writes through the handle (base::FileWriter(Entry)):
  // a link swapped into the path after the check cannot send it elsewhere, and a link at the name
  // is replaced, never followed. A destination whose folder cannot be opened is EngineError::io;
  // one ending in a separator, "." or ".." names a folder (EISDIR).
  base::Entry export_place(const fs::path& destination);
  // The same for a folder that an export puts in place whole (a package), named as given with its
  // "." components and trailing separators dropped. Besides the files above, it may not be the
  // project's root nor signals/ or any folder in it, where the engine puts recordings and
  // sidecars: Corpus "export would write into a folder of the project: {destination}".
  base::Entry package_place(const fs::path& destination);

 private:
  // The refusals of export_place, for the opened place of `destination`.
  void refuse_own_entry(const base::Folder& root, const base::Entry& place, const fs::path& destination);

  const fs::path* root_;
  db::Connection* conn_;
};

}  // namespace vonel::corpus
