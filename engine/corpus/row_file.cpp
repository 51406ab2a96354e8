#include "corpus/row_file.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "base/file.hpp"
#include "base/path.hpp"
#include "base/utf8.hpp"
#include "error/error.hpp"
#include "error/files.hpp"

namespace vonel::corpus {

namespace {

void remove_quietly(const fs::path& path) {
  std::error_code ignored;
  fs::remove(path, ignored);
}

// The name "<stem>.unregistered-<n><extension>", the stem cut (and, were it not enough, the
// extension dropped) to keep it within the usual 255-byte limit on a name: a name that fits
// once fits with its mark too, so that a file left under a long name never blocks the next one.
std::string aside_name(const fs::path& path, int n) {
  constexpr size_t kNameMax = 255;
  const std::string stem = path.stem().string(), mark = ".unregistered-" + std::to_string(n);
  std::string extension = path.extension().string();
  if (mark.size() + extension.size() > kNameMax) extension.clear();
  return std::string(base::utf8_prefix(stem, kNameMax - mark.size() - extension.size())) + mark + extension;
}

// Moves the file at `path` to the first free aside_name beside it, never replacing anything there.
void set_aside(const fs::path& path) {
  for (int n = 1; n < 100000; ++n) {
    const fs::path aside = path.parent_path() / aside_name(path, n);
    if (::link(path.c_str(), aside.c_str()) == 0) {
      if (::unlink(path.c_str()) != 0) throw EngineError::io(errno);
      return;
    }
    if (errno == EEXIST) continue;
    // A file system without hard links: a rename to a name seen free.
    std::error_code ec;
    if (fs::exists(fs::symlink_status(aside, ec))) continue;
    fs::rename(path, aside, ec);
    files::check(ec);
    return;
  }
  throw EngineError::corpus("no free name to set aside " + path.string());
}

}  // namespace

RowFile::RowFile(Project& project, ProjectFolder folder, std::string relative)
    : project_(project), relative_(base::normal_relative(relative)),
      destination_(project.place_of(relative_, folder)) {}

RowFile::~RowFile() {
  if (!temporary_.empty()) remove_quietly(temporary_);
  if (placed_) remove_quietly(destination_);
}

bool RowFile::taken() const {
  std::error_code ec;
  return fs::exists(fs::symlink_status(destination_, ec)) && project_.row_names(destination_);
}

std::error_code RowFile::create() {
  if (!temporary_.empty()) return {};
  const int fd = base::open_temporary_beside(destination_, temporary_);
  if (fd < 0) {
    const std::error_code ec(errno, std::generic_category());
    temporary_.clear();
    return ec;
  }
  ::close(fd);
  return {};
}

void RowFile::copy_from(const fs::path& source) {
  files::check(create());
  files::check(base::copy_file_into(source, temporary_));
}

void RowFile::link_from(const fs::path& source) {
  files::check(create());
  // The name is ours (our pid, a fresh number): it is free again the moment it is unlinked.
  if (::unlink(temporary_.c_str()) == 0) {
    if (::link(source.c_str(), temporary_.c_str()) == 0) return;
    temporary_.clear();  // gone with the unlink: a fresh one takes the copy
    files::check(create());
  }
  files::check(base::copy_file_into(source, temporary_));
}

void RowFile::place() {
  files::check(create());
  files::check(base::sync_file(temporary_));
  std::error_code ec;
  if (fs::exists(fs::symlink_status(destination_, ec))) {
    if (project_.row_names(destination_))
      throw EngineError::corpus("destination already exists: " + destination_.string());
    set_aside(destination_);
  }
  fs::rename(temporary_, destination_, ec);
  files::check(ec);
  temporary_.clear();
  placed_ = true;
}

void place_files(std::span<RowFile* const> files) {
  std::vector<fs::path> folders;
  for (RowFile* file : files) {
    file->place();
    fs::path folder = file->destination_.parent_path();
    if (std::find(folders.begin(), folders.end(), folder) == folders.end()) folders.push_back(std::move(folder));
  }
  for (const fs::path& folder : folders) files::check(base::sync_directory(folder));
}

}  // namespace vonel::corpus
