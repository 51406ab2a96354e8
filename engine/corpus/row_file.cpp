#include "corpus/row_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <tuple>
#include <vector>

#include "base/file.hpp"
#include "base/path.hpp"
#include "base/utf8.hpp"
#include "error/error.hpp"
#include "error/files.hpp"

namespace vonel::corpus {

namespace {

// The name "<stem>.unregistered-<n><extension>", the stem cut (and, were it not enough, the
// extension dropped) to keep it within the usual 255-byte limit on a name: a name that fits
// once fits with its mark too, so that a file left under a long name never blocks the next one.
std::string aside_name(const fs::path& name, int n) {
  constexpr size_t kNameMax = 255;
  const std::string stem = name.stem().string(), mark = ".unregistered-" + std::to_string(n);
  std::string extension = name.extension().string();
  if (mark.size() + extension.size() > kNameMax) extension.clear();
  return std::string(base::utf8_prefix(stem, kNameMax - mark.size() - extension.size())) + mark + extension;
}

// Moves the entry `name` of `folder` to the first free aside_name beside it, through the folder's
// handle, never replacing anything there (a link is moved itself).
void set_aside(const base::Folder& folder, const std::string& name) {
  for (int n = 1; n < 100000; ++n) {
    const std::string aside = aside_name(name, n);
    if (::linkat(folder.fd(), name.c_str(), folder.fd(), aside.c_str(), 0) == 0) {
      files::check(folder.remove(name));
      return;
    }
    if (errno == EEXIST) continue;
    // A file system without hard links: a rename to a name seen free.
    if (folder.stat(aside, false)) continue;
    files::check(folder.rename(name, aside));
    return;
  }
  throw EngineError::corpus("no free name to set aside " + name);
}

}  // namespace

RowFile::RowFile(Project& project, ProjectFolder folder, std::string relative)
    : project_(project), folder_kind_(folder), relative_(base::normal_relative(relative)),
      place_(project.files().row_place(relative_, folder)) {}

RowFile::~RowFile() {
  if (!temporary_.empty()) std::ignore = place_.folder.remove(temporary_);
  if (placed_) std::ignore = place_.folder.remove(place_.name);
}

bool RowFile::taken() const {
  return place_.folder.is_open() && place_.folder.stat(place_.name, false) &&
         project_.files().row_names(place_.root, place_.folder, place_.name, relative_, folder_kind_);
}

std::error_code RowFile::create() {
  if (!temporary_.empty()) return {};
  if (place_.unreachable) return place_.unreachable;
  const int fd = base::open_temporary_in(place_.folder, place_.name, temporary_);
  if (fd < 0) {
    const std::error_code ec(errno, std::generic_category());
    temporary_.clear();
    return ec;
  }
  ::close(fd);
  temporary_path_ =
      place_.folder.path_through().value_or(destination().parent_path()) / temporary_;
  return {};
}

void RowFile::copy_from(const fs::path& source) {
  files::check(create());
  files::check(base::copy_file_into(source, temporary_path_));
}

void RowFile::link_from(const fs::path& source) {
  files::check(create());
  // The name is ours (our pid, a fresh number): it is free again the moment it is unlinked.
  if (!place_.folder.remove(temporary_)) {
    if (::linkat(AT_FDCWD, source.c_str(), place_.folder.fd(), temporary_.c_str(), 0) == 0) return;
    temporary_.clear();  // gone with the unlink: a fresh one takes the copy
    files::check(create());
  }
  files::check(base::copy_file_into(source, temporary_path_));
}

void RowFile::place() {
  files::check(create());
  files::check(base::sync_file(temporary_path_));
  if (place_.folder.stat(place_.name, false)) {
    if (project_.files().row_names(place_.root, place_.folder, place_.name, relative_, folder_kind_))
      throw EngineError::corpus("destination already exists: " + destination().string());
    set_aside(place_.folder, place_.name);
  }
  files::check(place_.folder.rename(temporary_, place_.name));
  temporary_.clear();
  placed_ = true;
}

void place_files(std::span<RowFile* const> files) {
  std::vector<const base::Folder*> folders;
  for (RowFile* file : files) {
    file->place();
    const base::Folder& folder = file->place_.folder;
    if (std::none_of(folders.begin(), folders.end(), [&](const base::Folder* f) { return f->id() == folder.id(); }))
      folders.push_back(&folder);
  }
  for (const base::Folder* folder : folders) files::check(folder->sync());
}

}  // namespace vonel::corpus
