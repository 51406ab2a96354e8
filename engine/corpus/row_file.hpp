// A file that counts only with its row: a bundle's recording under signals/original/, a dense
// tier's sidecar under signals/derived/. Every writer of such a file goes through this one unit:
//
//   1. the file's folder is reached from the project's root through open handles, never through a
//      symbolic link (ProjectFiles::row_place), before anything is written, and every act below
//      goes through that folder's handle: a folder swapped for a link meanwhile sends nothing
//      outside the project;
//   2. the content goes to a fresh temporary file in that folder;
//   3. one transaction renames the files into place, makes their new names reach the disk (their
//      folders are synced) and inserts the rows; its commit makes both count together, and a
//      committed row never names a file that a power loss could take back.
//
// A process killed between a rename and the commit leaves a file that no row names. Such a file is
// never overwritten: the next file placed there sets it aside under a name that says so
// ("<stem>.unregistered-<n><extension>") and keeps it. A file that a row names, under whatever
// spelling of its path (ProjectFiles::row_names), is refused.
#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

#include "corpus/db.hpp"
#include "corpus/project.hpp"

namespace vonel::corpus {

class RowFile {
 public:
  // The file that will lie at `relative` (a path under `folder`, e.g.
  // "signals/original/take.wav"; stored in its one spelling, base::normal_relative), its place
  // checked and held (ProjectFiles::row_place: a link on the way, or something other
  // than a file of the folder at the name, is Corpus "path of a project file names no file of
  // {folder}/: {:?}"; where the project's folder is gone, creating the file fails: Io).
  RowFile(Project& project, ProjectFolder folder, std::string relative);
  RowFile(const RowFile&) = delete;
  RowFile& operator=(const RowFile&) = delete;
  // Removes the temporary file, and the placed file when its transaction did not commit.
  ~RowFile();

  // The path the row stores.
  const std::string& relative() const { return relative_; }
  // Where the row says the file lies (the project's root joined with relative()), for messages.
  fs::path destination() const { return project_.root() / relative_; }
  // Whether a row names the file at the place, which exists: a place that is taken.
  bool taken() const;

  // Takes the temporary file (created empty and exclusively in the file's folder) for a writer
  // that fills it by its path.
  std::error_code create();
  // The temporary file's path, through the folder's handle where the system has such a path
  // (base::Folder::path_through), so that a writer that takes a path writes where the checks
  // looked.
  const fs::path& temporary() const { return temporary_path_; }
  // Fills the temporary file with a copy of `source` (Io on failure).
  void copy_from(const fs::path& source);
  // The same with a second name for `source` where the file system allows one (no bytes copied,
  // and `source` stays until its caller removes it), else a copy.
  void link_from(const fs::path& source);

 private:
  template <class F>
  friend auto commit_with_files(Project& project, std::span<RowFile* const> files, F&& insert_rows);
  friend void place_files(std::span<RowFile* const> files);
  // Inside the transaction: the temporary file's data reaches the disk, an unnamed file at the
  // name is set aside, and the temporary file is renamed into place.
  void place();
  // After the commit: the placed file is the row's.
  void keep() { placed_ = false; }

  Project& project_;
  ProjectFolder folder_kind_;
  std::string relative_;
  RowPlace place_;
  std::string temporary_;  // its name in the folder
  fs::path temporary_path_;
  bool placed_ = false;
};

// Renames every file into place, then syncs each folder they went to once, so that their names
// are on the disk before any row that names them is.
void place_files(std::span<RowFile* const> files);

// Places every file and runs `insert_rows` in one transaction (a savepoint within a caller's):
// the rows and the files count together or not at all. On any failure the rows are rolled back
// and the files placed so far are removed; the temporary files go with their RowFile.
template <class F>
auto commit_with_files(Project& project, std::span<RowFile* const> files, F&& insert_rows) {
  db::Transaction tx(project.conn());
  place_files(files);
  auto result = insert_rows();
  tx.commit();
  for (RowFile* file : files) file->keep();
  return result;
}

template <class F>
auto commit_with_file(Project& project, RowFile& file, F&& insert_rows) {
  RowFile* const one[] = {&file};
  return commit_with_files(project, std::span<RowFile* const>(one), std::forward<F>(insert_rows));
}

}  // namespace vonel::corpus
