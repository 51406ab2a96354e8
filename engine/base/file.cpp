#include "base/file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cerrno>
#include <cstdio>
#include <utility>

#include "base/utf8.hpp"

namespace vonel::base {

namespace fs = std::filesystem;

namespace {

class FileLayerCategory : public std::error_category {
 public:
  const char* name() const noexcept override { return "vonel.file"; }
  std::string message(int code) const override {
    switch (static_cast<FileLayerError>(code)) {
      case FileLayerError::InvalidUtf8: return "stream did not contain valid UTF-8";
      case FileLayerError::WriteZero: return "failed to write whole buffer";
      case FileLayerError::Fifo: return "a FIFO, not a regular file";
      case FileLayerError::CharacterDevice: return "a character device, not a regular file";
      case FileLayerError::BlockDevice: return "a block device, not a regular file";
      case FileLayerError::Socket: return "a socket, not a regular file";
      case FileLayerError::NotRegular: return "not a regular file";
      case FileLayerError::TooLarge: return "larger than any file of its kind";
    }
    return "file layer error";
  }
};

std::error_code last_error() { return {errno, std::generic_category()}; }

int open_retrying(const fs::path& path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

}  // namespace

namespace {

// Claims a fresh name ".<name>.tmp-<pid>-<n>" for the target named `target_name` with `claim`
// (which creates the file or directory of that name exclusively and returns a descriptor, 0, or -1
// with errno set), setting `temporary` to the name claimed.
template <class Claim>
int claim_temporary_name(const std::string& target_name, std::string& temporary, Claim claim) {
  static std::atomic<unsigned> counter{0};
  // The target's name, cut to leave room for the suffix within the usual 255-byte limit on a
  // name (at a character boundary: some file systems take only UTF-8 names).
  const std::string stem =
      "." + std::string(utf8_prefix(target_name, 200)) + ".tmp-" + std::to_string(::getpid()) + "-";
  for (int attempt = 0; attempt < 1000; ++attempt) {
    temporary = stem + std::to_string(counter.fetch_add(1));
    const int result = claim(temporary);
    if (result >= 0 || errno != EEXIST) return result;
  }
  errno = EEXIST;
  return -1;
}

}  // namespace

int open_temporary_beside(const fs::path& target, fs::path& temporary) {
  std::string name;
  return claim_temporary_name(target.filename().string(), name, [&](const std::string& candidate) {
    temporary = target.parent_path() / candidate;
    return open_retrying(temporary, O_WRONLY | O_CREAT | O_EXCL, 0666);
  });
}

int open_temporary_in(const Folder& folder, std::string_view target_name, std::string& temporary) {
  return claim_temporary_name(std::string(target_name), temporary, [&](const std::string& name) {
    int fd;
    do {
      fd = ::openat(folder.fd(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    return fd;
  });
}

int make_temporary_directory_in(const Folder& folder, std::string_view target_name, std::string& temporary) {
  return claim_temporary_name(std::string(target_name), temporary,
                              [&](const std::string& name) { return ::mkdirat(folder.fd(), name.c_str(), 0777); });
}

std::error_code make_error_code(FileLayerError e) {
  static const FileLayerCategory category;
  return {static_cast<int>(e), category};
}

bool is_refused_file(const std::error_code& ec) {
  if (ec.category() != make_error_code(FileLayerError::Fifo).category()) return false;
  const auto e = static_cast<FileLayerError>(ec.value());
  return e != FileLayerError::InvalidUtf8 && e != FileLayerError::WriteZero;
}

namespace {

// Reads the open file to its end, handing each chunk to `sink`, then closes it. A sink that
// returns false stops the reading there.
template <class Sink>
std::error_code drain(int fd, Sink&& sink) {
  char chunk[1 << 16];
  for (;;) {
    const ssize_t got = ::read(fd, chunk, sizeof chunk);
    if (got < 0) {
      if (errno == EINTR) continue;
      const std::error_code ec = last_error();
      ::close(fd);
      return ec;
    }
    if (got == 0) break;
    if (!sink(std::string_view(chunk, static_cast<size_t>(got)))) break;
  }
  ::close(fd);
  return {};
}

// Why a file that is no regular file is not read.
std::error_code refusal_of(mode_t mode) {
  if (S_ISDIR(mode)) return {EISDIR, std::generic_category()};
  if (S_ISFIFO(mode)) return make_error_code(FileLayerError::Fifo);
  if (S_ISCHR(mode)) return make_error_code(FileLayerError::CharacterDevice);
  if (S_ISBLK(mode)) return make_error_code(FileLayerError::BlockDevice);
  if (S_ISSOCK(mode)) return make_error_code(FileLayerError::Socket);
  return make_error_code(FileLayerError::NotRegular);
}

}  // namespace

std::error_code open_regular_file(const fs::path& path, int& fd, struct stat& st) {
  // Without blocking: opening a FIFO for reading waits for a writer, and a device may wait for
  // anything; nor may a terminal become the process's controlling one.
  fd = open_retrying(path, O_RDONLY | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return last_error();
  std::error_code ec;
  if (::fstat(fd, &st) != 0)
    ec = last_error();
  else if (!S_ISREG(st.st_mode))
    ec = refusal_of(st.st_mode);
  else if (const int flags = ::fcntl(fd, F_GETFL); flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) < 0)
    ec = last_error();  // a regular file reads the same either way, but a reader may hand it on
  if (!ec) return {};
  ::close(fd);
  fd = -1;
  return ec;
}

std::error_code regular_or_absent(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return errno == ENOENT ? std::error_code() : last_error();
  return S_ISREG(st.st_mode) ? std::error_code() : refusal_of(st.st_mode);
}

std::error_code read_file(const fs::path& path, std::string& out, uint64_t limit, FileId& id) {
  out.clear();
  int fd = -1;
  struct stat st {};
  if (const std::error_code ec = open_regular_file(path, fd, st)) return ec;
  id = {st.st_dev, st.st_ino};
  if (static_cast<uint64_t>(st.st_size) > limit) {
    ::close(fd);
    return make_error_code(FileLayerError::TooLarge);
  }
  out.reserve(static_cast<size_t>(st.st_size));
  // A file may say less than it holds (those of /proc say 0) or grow while it is read: the bound
  // holds for the bytes read too, and reading stops at the first byte beyond it.
  bool over = false;
  if (const std::error_code ec = drain(fd, [&](std::string_view bytes) {
        over = bytes.size() > limit - out.size();
        if (!over) out.append(bytes);
        return !over;
      }))
    return ec;
  if (!over) return {};
  out.clear();
  return make_error_code(FileLayerError::TooLarge);
}

std::error_code read_file(const fs::path& path, std::string& out, uint64_t limit) {
  FileId id{};
  return read_file(path, out, limit, id);
}

std::error_code read_utf8_file(const fs::path& path, std::string& out, uint64_t limit) {
  if (std::error_code ec = read_file(path, out, limit)) return ec;
  if (!is_valid_utf8(out)) return make_error_code(FileLayerError::InvalidUtf8);
  return {};
}

std::error_code write_file(const fs::path& path, std::string_view content) {
  FileWriter out(path);
  out.append(content);
  return out.finish();
}

std::error_code write_file_atomic(const fs::path& path, std::string_view content) {
  FileWriter out(path, FileWriter::Mode::Atomic);
  out.append(content);
  return out.finish();
}

namespace {

// Copies `from` through a writer on `to` in the given mode.
std::error_code copy_file_with(const fs::path& from, const fs::path& to, FileWriter::Mode mode) {
  int fd = -1;
  struct stat st {};
  if (const std::error_code ec = open_regular_file(from, fd, st)) return ec;
  FileWriter out(to, mode);
  if (const std::error_code ec = out.error()) {
    ::close(fd);
    return ec;
  }
  // On a failed read an atomic writer, never finished, removes its temporary file.
  if (const std::error_code ec = drain(fd, [&](std::string_view bytes) {
        out.append(bytes);
        return true;
      }))
    return ec;
  return out.finish();
}

}  // namespace

std::error_code copy_file_atomic(const fs::path& from, const fs::path& to) {
  return copy_file_with(from, to, FileWriter::Mode::Atomic);
}

std::error_code copy_file_into(const fs::path& from, const fs::path& to) {
  return copy_file_with(from, to, FileWriter::Mode::InPlace);
}

namespace {

// Makes the open file's data reach the disk: 0, or -1 with errno set.
int sync_data(int fd) {
  int rc;
  do {
#if defined(__APPLE__)
    rc = ::fsync(fd);  // no fdatasync there
#else
    rc = ::fdatasync(fd);
#endif
  } while (rc != 0 && errno == EINTR);
  return rc;
}

}  // namespace

std::error_code sync_file(const fs::path& path) {
  const int fd = open_retrying(path, O_RDONLY);
  if (fd < 0) return last_error();
  const std::error_code ec = sync_data(fd) == 0 ? std::error_code() : last_error();
  ::close(fd);
  return ec;
}

std::optional<int> temporary_file_owner(std::string_view name) {
  // ".<name>.tmp-<pid>-<n>", as open_temporary_beside makes them.
  if (!name.starts_with('.')) return std::nullopt;
  const size_t tag = name.rfind(".tmp-");
  if (tag == std::string_view::npos || tag == 0) return std::nullopt;
  std::string_view rest = name.substr(tag + 5);
  const size_t dash = rest.find('-');
  if (dash == 0 || dash == std::string_view::npos || dash + 1 == rest.size()) return std::nullopt;
  auto digits = [](std::string_view d) {
    return std::all_of(d.begin(), d.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  if (!digits(rest.substr(0, dash)) || !digits(rest.substr(dash + 1))) return std::nullopt;
  int pid = 0;
  auto [end, err] = std::from_chars(rest.data(), rest.data() + dash, pid);
  if (err != std::errc() || pid < 1) return std::nullopt;
  return pid;
}

FileWriter::FileWriter(const fs::path& path, Mode mode) {
  buffer_ = std::make_unique<char[]>(kCapacity);
  // Only a regular file can be replaced by another: a device, a pipe or a terminal (/dev/stdout)
  // is written in place. Through a symbolic link, the file it leads to is the one replaced and
  // the link stays.
  struct stat st {};
  fs::path target = path;
  if (mode == Mode::Atomic && ::stat(path.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode)) {
      mode = Mode::InPlace;
    } else {
      std::error_code ec;
      if (fs::is_symlink(fs::symlink_status(path, ec))) {
        fs::path real = fs::canonical(path, ec);
        if (!ec) target = std::move(real);
      }
    }
  }
  if (mode == Mode::InPlace) {
    fd_ = open_retrying(path, O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (fd_ < 0) error_ = last_error();
    return;
  }
  // The folder is resolved once; the temporary file, the rename and the sync go through it.
  Entry place;
  if (const std::error_code ec = open_entry(target, place)) {
    error_ = ec;
    return;
  }
  // (st describes what a link leads to, so these are the replaced file's own bits.)
  start_replacing(std::move(place), st.st_mode);
}

FileWriter::FileWriter(Entry place) {
  buffer_ = std::make_unique<char[]>(kCapacity);
  if (const std::optional<struct stat> st = place.folder.stat(place.name, true); st && !S_ISREG(st->st_mode)) {
    // A device, a pipe or a terminal is written in place. What is opened is looked at again: a
    // regular file put there meanwhile is replaced like any other, and its descriptor is kept
    // open, since closing it would give up the locks that this process (SQLite) may hold on it.
    int fd;
    do {
      fd = ::openat(place.folder.fd(), place.name.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    struct stat opened {};
    if (fd >= 0 && ::fstat(fd, &opened) == 0 && !S_ISREG(opened.st_mode)) {
      fd_ = fd;
      return;
    }
  }
  // The replacement keeps the permission bits of a file it replaces, not those of a link.
  const std::optional<struct stat> st = place.folder.stat(place.name, false);
  start_replacing(std::move(place), st && S_ISREG(st->st_mode) ? st->st_mode : 0);
}

void FileWriter::start_replacing(Entry place, mode_t replaced_mode) {
  folder_ = std::move(place.folder);
  name_ = std::move(place.name);
  fd_ = open_temporary_in(folder_, name_, temporary_);
  // The replacement keeps the permission bits of the file it replaces, as a write in place
  // would: a file its owner made private does not become readable to others by being rewritten.
  if (fd_ >= 0 && replaced_mode != 0 && ::fchmod(fd_, replaced_mode & 07777) != 0) {
    const int failure = errno;
    ::close(fd_);
    ::unlinkat(folder_.fd(), temporary_.c_str(), 0);
    fd_ = -1;
    errno = failure;
  }
  if (fd_ < 0) {
    error_ = last_error();
    temporary_.clear();
  }
}

FileWriter::~FileWriter() {
  if (fd_ >= 0) ::close(fd_);
  if (!temporary_.empty()) ::unlinkat(folder_.fd(), temporary_.c_str(), 0);
}

void FileWriter::fail(std::error_code ec) {
  if (!error_) error_ = ec;
}

void FileWriter::append_slow(std::string_view bytes) {
  flush();
  if (bytes.size() >= kCapacity) {
    write_fully(bytes.data(), bytes.size());
  } else {
    bytes.copy(buffer_.get(), bytes.size());
    used_ = bytes.size();
  }
}

void FileWriter::flush() {
  size_t n = used_;
  used_ = 0;
  write_fully(buffer_.get(), n);
}

void FileWriter::write_fully(const char* data, size_t size) {
  if (error_) return;  // the first failure stands; nothing after it reaches the file
  while (size > 0) {
    const ssize_t put = ::write(fd_, data, size);
    if (put < 0) {
      if (errno == EINTR) continue;
      return fail(last_error());
    }
    if (put == 0) return fail(make_error_code(FileLayerError::WriteZero));
    data += put;
    size -= static_cast<size_t>(put);
  }
}

std::error_code FileWriter::finish() {
  if (fd_ < 0) return error_;
  flush();
  const int fd = std::exchange(fd_, -1);
  // A replacement reaches the disk before its name does, and its name before finish() returns:
  // after a power loss the target holds the old content or the new, never an empty file.
  if (!temporary_.empty() && !error_ && sync_data(fd) != 0) fail(last_error());
  if (::close(fd) != 0 && errno != EINTR) fail(last_error());
  if (error_) return error_;
  if (!temporary_.empty()) {
    if (const std::error_code ec = folder_.rename(temporary_, name_)) return error_ = ec;
    temporary_.clear();
    if (const std::error_code ec = folder_.sync()) return error_ = ec;
  }
  return {};
}

}  // namespace vonel::base
