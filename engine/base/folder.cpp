#include "base/folder.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>

namespace vonel::base {

namespace fs = std::filesystem;

namespace {

std::error_code last_error() { return {errno, std::generic_category()}; }

// ---- platform layer -----------------------------------------------------------------------------
// A folder that may be searched but not read (execute permission only) cannot be opened for
// reading; Linux (O_PATH) and macOS (O_SEARCH) open it for searching alone, which is all that the
// *at calls need. Elsewhere such a folder is refused as the system refuses it.
#if defined(O_PATH)
constexpr int kSearchOnly = O_PATH;
#elif defined(O_SEARCH)
constexpr int kSearchOnly = O_SEARCH;
#else
constexpr int kSearchOnly = 0;
#endif
// -------------------------------------------------------------------------------------------------

// Opens the folder `name` relative to `at` (AT_FDCWD for a path): its descriptor, or -1 with
// errno set.
int open_folder_at(int at, const char* name, bool follow) {
  const int flags = O_DIRECTORY | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW);
  int fd;
  do {
    fd = ::openat(at, name, O_RDONLY | flags);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0 && errno == EACCES && kSearchOnly != 0) fd = ::openat(at, name, kSearchOnly | flags);
  return fd;
}

std::error_code adopt(int fd, int& out_fd, FileId& out_id) {
  if (fd < 0) return last_error();
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const std::error_code ec = last_error();
    ::close(fd);
    return ec;
  }
  if (out_fd >= 0) ::close(out_fd);
  out_fd = fd;
  out_id = {st.st_dev, st.st_ino};
  return {};
}

// A name of one entry of a folder: not empty, without a separator, neither "." nor "..".
bool is_entry_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

std::error_code invalid_name() { return std::make_error_code(std::errc::invalid_argument); }

}  // namespace

Folder::~Folder() {
  if (fd_ >= 0) ::close(fd_);
}

Folder::Folder(Folder&& other) noexcept : fd_(std::exchange(other.fd_, -1)), id_(other.id_) {}

Folder& Folder::operator=(Folder&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    id_ = other.id_;
  }
  return *this;
}

std::error_code Folder::open(const fs::path& path, Folder& out) {
  return adopt(open_folder_at(AT_FDCWD, path.empty() ? "." : path.c_str(), true), out.fd_, out.id_);
}

std::error_code Folder::open_child(std::string_view name, Folder& out, bool follow) const {
  // Followed, a path is resolved from here as the system resolves it; otherwise one entry is
  // opened, itself.
  if (follow ? name.empty() || name.find('\0') != std::string_view::npos : name != ".." && !is_entry_name(name))
    return invalid_name();
  return adopt(open_folder_at(fd_, std::string(name).c_str(), follow), out.fd_, out.id_);
}

std::error_code Folder::duplicate(Folder& out) const {
  return adopt(::fcntl(fd_, F_DUPFD_CLOEXEC, 0), out.fd_, out.id_);
}

std::optional<fs::path> Folder::path_through() const {
  // ---- platform layer: Linux names every open descriptor by a link that leads to what it holds.
#if defined(__linux__)
  fs::path through = "/proc/self/fd/" + std::to_string(fd_);
  Folder check;
  if (!Folder::open(through, check) && check.id() == id_) return through;
#endif
  return std::nullopt;
}

std::optional<struct stat> Folder::stat(std::string_view name, bool follow) const {
  if (name.empty() || name.find('\0') != std::string_view::npos) return std::nullopt;
  struct stat st {};
  if (::fstatat(fd_, std::string(name).c_str(), &st, follow ? 0 : AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
  return st;
}

std::optional<bool> Folder::lies_in(const FileId& ancestor, const FileId& stop) const {
  Folder at;
  if (duplicate(at)) return std::nullopt;
  // Deeper than any real tree; a loop (a file system that lies) ends here too.
  for (int depth = 0; depth < 4096; ++depth) {
    if (at.id() == ancestor) return true;
    if (at.id() == stop) return false;
    Folder up;
    if (at.open_child("..", up, true)) return std::nullopt;
    if (up.id() == at.id()) return false;  // the system's root is its own parent
    at = std::move(up);
  }
  return std::nullopt;
}

std::error_code Folder::names(std::vector<Name>& out) const {
  out.clear();
  const int fd = ::openat(fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return last_error();
  DIR* dir = ::fdopendir(fd);
  if (!dir) {
    const std::error_code ec = last_error();
    ::close(fd);
    return ec;
  }
  errno = 0;
  while (const dirent* e = ::readdir(dir)) {
    const std::string_view name(e->d_name);
    if (name == "." || name == "..") continue;
    bool is_folder = false;
#if defined(DT_DIR)
    if (e->d_type == DT_DIR) is_folder = true;
    else if (e->d_type == DT_UNKNOWN)
#endif
    {
      struct stat st {};
      is_folder = ::fstatat(fd_, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
    }
    out.push_back({std::string(name), is_folder});
    errno = 0;
  }
  const std::error_code ec = errno != 0 ? last_error() : std::error_code();
  ::closedir(dir);
  return ec;
}

std::error_code Folder::remove(std::string_view name) const {
  if (!is_entry_name(name)) return invalid_name();
  return ::unlinkat(fd_, std::string(name).c_str(), 0) == 0 ? std::error_code() : last_error();
}

std::error_code Folder::remove_tree(std::string_view name) const {
  Folder inner;
  if (const std::error_code ec = open_child(name, inner)) return ec;
  std::vector<Name> entries;
  if (const std::error_code ec = inner.names(entries)) return ec;
  for (const Name& e : entries)
    if (const std::error_code ec = e.is_folder ? inner.remove_tree(e.name) : inner.remove(e.name)) return ec;
  return ::unlinkat(fd_, std::string(name).c_str(), AT_REMOVEDIR) == 0 ? std::error_code() : last_error();
}

std::error_code Folder::rename(std::string_view from, std::string_view to) const {
  if (!is_entry_name(from) || !is_entry_name(to)) return invalid_name();
  return ::renameat(fd_, std::string(from).c_str(), fd_, std::string(to).c_str()) == 0 ? std::error_code()
                                                                                        : last_error();
}

std::error_code Folder::sync() const {
  int rc;
  do {
    rc = ::fsync(fd_);
  } while (rc != 0 && errno == EINTR);
  // A file system that keeps no directory to sync says so, and a folder opened only for
  // searching cannot be synced: there is nothing more to do there.
  return rc == 0 || errno == EINVAL || errno == ENOTSUP || errno == EBADF ? std::error_code() : last_error();
}

std::error_code open_entry(const fs::path& path, Entry& out) {
  const std::string& text = path.native();
  const fs::path name = path.filename();
  if (text.empty() || text.back() == '/' || name.empty() || name == "." || name == "..")
    return std::make_error_code(std::errc::is_a_directory);
  out.name = name.string();
  return Folder::open(path.has_parent_path() ? path.parent_path() : fs::path(), out.folder);
}

}  // namespace vonel::base
