// The project lock: an advisory .vonel-lock file naming the process and host that hold it.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>

#include <fmt/format.h>

#include "base/file.hpp"
#include "base/path.hpp"
#include "corpus/project.hpp"
#include "error/error.hpp"
#include "error/files.hpp"
#include "error/format.hpp"

namespace vonel::corpus {

namespace {

constexpr std::string_view kWhitespace = " \t\n\r\f\v";

std::string_view trim(std::string_view s) {
  size_t a = s.find_first_not_of(kWhitespace);
  if (a == std::string_view::npos) return {};
  size_t b = s.find_last_not_of(kWhitespace);
  return s.substr(a, b - a + 1);
}

// An unsigned 32-bit decimal with an optional leading '+'.
std::optional<uint32_t> parse_pid(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  uint32_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// A quoted value read back. Comparing the raw (still escaped) text with a host name would never
// match a name holding '"' or '\', so the value is unescaped; text that is not one well-formed
// quoted value keeps the lenient reading: every leading and trailing '"' removed.
std::string unquote(std::string_view s) {
  if (auto decoded = base::unquoted(s)) return *std::move(decoded);
  size_t a = s.find_first_not_of('"');
  if (a == std::string_view::npos) return {};
  size_t b = s.find_last_not_of('"');
  return std::string(s.substr(a, b - a + 1));
}

// The most a lock file (or the host name file) holds: a lock is three short lines.
constexpr uint64_t kLockFileLimit = 64 << 10;

std::optional<std::string> read_text(const fs::path& p) {
  std::string text;
  if (base::read_file(p, text, kLockFileLimit)) return std::nullopt;
  return text;
}

}  // namespace

std::optional<LockInfo> parse_lock(std::string_view text) {
  std::optional<uint32_t> pid;
  std::optional<std::string> host, acquired;
  size_t start = 0;
  while (start <= text.size()) {
    size_t nl = text.find('\n', start);
    std::string_view line = trim(text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start));
    start = nl == std::string_view::npos ? text.size() + 1 : nl + 1;
    if (line.size() <= 4) continue;
    if (line.starts_with("pid =")) {
      pid = parse_pid(trim(line.substr(5)));
    } else if (line.starts_with("hostname =")) {
      host = unquote(trim(line.substr(10)));
    } else if (line.starts_with("acquired_at =")) {
      acquired = unquote(trim(line.substr(13)));
    }
  }
  if (!pid || !host || !acquired) return std::nullopt;
  return LockInfo{*pid, *std::move(host), *std::move(acquired)};
}

std::string lock_text(uint32_t pid, std::string_view hostname, int64_t epoch_seconds) {
  return fmt::format("pid = {}\nhostname = {}\nacquired_at = {}\n", pid, base::quoted(hostname),
                     base::quoted(fmt::format("epoch+{}s", epoch_seconds)));
}

std::string lock_host_name() {
  if (const char* h = std::getenv("HOSTNAME"); h && *h) return h;
  if (const char* c = std::getenv("COMPUTERNAME")) return c;
  if (auto text = read_text("/proc/sys/kernel/hostname")) return std::string(trim(*text));
  return "unknown";
}

bool pid_is_live(int32_t pid) {
  if (pid < 1) return false;
  if (::kill(pid, 0) == 0) return true;
  return errno == EPERM;
}

std::optional<LockInfo> read_lock(const fs::path& root) {
  std::error_code ec;
  const fs::path lock_path = root / ".vonel-lock";
  if (!fs::exists(lock_path, ec)) return std::nullopt;
  auto text = read_text(lock_path);
  // Content that is not UTF-8 text counts as unreadable, like a missing file.
  if (!text || base::utf8_lossy(*text) != *text) return std::nullopt;
  return parse_lock(*text);
}

namespace {

using base::FileId;

// The lock files that this process holds, by file identity, with the number of open handles
// sharing each: the second handle of a project in one process shares the first one's lock, and
// the file goes with the last of them.
std::mutex& shares_mutex() {
  static std::mutex m;
  return m;
}
std::map<FileId, size_t>& shares() {
  static std::map<FileId, size_t> m;
  return m;
}

// Holds an exclusive flock on the project directory for as long as it lives, so that the
// processes taking the lock of one project check and write its lock file one after the other.
// Where the file system has no such locks the guard is empty and the lock file alone decides.
class DirectoryGuard {
 public:
  explicit DirectoryGuard(const fs::path& root) {
    do {
      fd_ = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    } while (fd_ < 0 && errno == EINTR);
    if (fd_ < 0) return;
    int rc;
    do {
      rc = ::flock(fd_, LOCK_EX);
    } while (rc != 0 && errno == EINTR);
  }
  ~DirectoryGuard() {
    if (fd_ >= 0) ::close(fd_);  // closing drops the flock
  }
  DirectoryGuard(const DirectoryGuard&) = delete;
  DirectoryGuard& operator=(const DirectoryGuard&) = delete;

 private:
  int fd_ = -1;
};

// The lock file's text and identity as one read sees them; nothing when it does not exist.
struct LockFile {
  std::string text;
  FileId id;
};

// `failure`, when given, receives why there is nothing.
std::optional<LockFile> read_lock_file(const fs::path& lock_path, std::error_code* failure = nullptr) {
  LockFile out;
  // No lock of ours is ever a symbolic link (each is a file of its own, linked into place): a
  // link at the lock's place is judged, and removed, as itself, and what it leads to is never
  // written nor removed. One that leads nowhere holds no lock, like a file that reads as none.
  struct stat link {};
  const bool is_link = ::lstat(lock_path.c_str(), &link) == 0 && S_ISLNK(link.st_mode);
  std::error_code ec = base::read_file(lock_path, out.text, kLockFileLimit, out.id);
  if (is_link) {
    out.id = {link.st_dev, link.st_ino};
    if (ec == std::errc::no_such_file_or_directory || ec == std::errc::too_many_symbolic_link_levels ||
        ec == std::errc::not_a_directory)
      ec = {};
  }
  // A regular file too large to be a lock is one whose content cannot be read as one, like any
  // other that is no lock text; what is no regular file is nothing to take over.
  if (ec && ec != base::make_error_code(base::FileLayerError::TooLarge)) {
    if (failure) *failure = ec;
    return std::nullopt;
  }
  return out;
}

// The lock as acquire_lock judges it: all three values present and the content UTF-8 text.
std::optional<LockInfo> parse_lock_file(const LockFile& f) {
  if (base::utf8_lossy(f.text) != f.text) return std::nullopt;
  return parse_lock(f.text);
}

// Writes all of `content` to the new file `fd` at `path` and closes it; on failure the file is
// removed again.
void fill_new_file(int fd, const fs::path& path, std::string_view content) {
  int err = 0;
  while (!content.empty() && err == 0) {
    const ssize_t n = ::write(fd, content.data(), content.size());
    if (n < 0 && errno != EINTR) err = errno;
    if (n > 0) content.remove_prefix(static_cast<size_t>(n));
  }
  if (::close(fd) != 0 && err == 0 && errno != EINTR) err = errno;
  if (err == 0) return;
  ::unlink(path.c_str());
  throw EngineError::io(err);
}

// Creates the lock file only where none exists, writing it afterwards; for file systems without
// hard links. False when a file is there already.
bool create_exclusive(const fs::path& lock_path, std::string_view content) {
  int fd;
  do {
    fd = ::open(lock_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    if (errno == EEXIST) return false;
    throw EngineError::io(errno);
  }
  fill_new_file(fd, lock_path, content);
  return true;
}

// This process's lock, written whole under a temporary name beside the lock file before any
// attempt to place it, and removed when the taking ends.
class PreparedLock {
 public:
  PreparedLock(const fs::path& lock_path, std::string content)
      : lock_path_(lock_path), content_(std::move(content)) {
    const int fd = base::open_temporary_beside(lock_path_, path_);
    if (fd < 0) throw EngineError::io(errno);
    fill_new_file(fd, path_, content_);
  }
  ~PreparedLock() { ::unlink(path_.c_str()); }
  PreparedLock(const PreparedLock&) = delete;
  PreparedLock& operator=(const PreparedLock&) = delete;

  const std::string& content() const { return content_; }

  // Links the lock into place where no lock file exists: of two processes, one places it and
  // the other finds it, and no reader ever sees it half written. False when a file is there.
  bool place() {
    if (::link(path_.c_str(), lock_path_.c_str()) == 0) return true;
    if (errno == EEXIST) return false;
    if (errno == EPERM || errno == ENOTSUP || errno == EOPNOTSUPP || errno == ENOSYS)
      return create_exclusive(lock_path_, content_);
    throw EngineError::io(errno);
  }

 private:
  fs::path lock_path_;
  std::string content_;
  fs::path path_;
};

// Removes the lock file only if it is still the file `judged` (a lock found stale): it is moved
// aside first and looked at there, and a lock that another process placed meanwhile goes back.
void remove_judged(const fs::path& lock_path, FileId judged) {
  fs::path aside;
  const int fd = base::open_temporary_beside(lock_path, aside);  // a name of our own to move to
  if (fd < 0) throw EngineError::io(errno);
  ::close(fd);
  if (::rename(lock_path.c_str(), aside.c_str()) != 0) {
    const int err = errno;
    ::unlink(aside.c_str());
    if (err == ENOENT) return;  // gone already
    throw EngineError::io(err);
  }
  struct stat st {};
  if (!(::lstat(aside.c_str(), &st) == 0 && st.st_dev == judged.device && st.st_ino == judged.inode))
    (void)::link(aside.c_str(), lock_path.c_str());  // not the file judged: put it back
  ::unlink(aside.c_str());
}

}  // namespace

void acquire_lock(const fs::path& root) {
  const fs::path lock_path = root / ".vonel-lock";
  const uint32_t own_pid = static_cast<uint32_t>(::getpid());
  const std::string host = lock_host_name();
  auto now = std::chrono::system_clock::now().time_since_epoch();
  int64_t seconds = std::max<int64_t>(0, std::chrono::duration_cast<std::chrono::seconds>(now).count());

  DirectoryGuard guard(root);
  std::lock_guard<std::mutex> in_process(shares_mutex());
  PreparedLock prepared(lock_path, lock_text(own_pid, host, seconds));
  // Where the directory has no flock, another process may place or remove the file between two
  // steps; each such turn starts over, a bounded number of times.
  for (int attempt = 0; attempt < 16; ++attempt) {
    if (prepared.place()) {
      // Read back: only the file that names this process, as written, is a lock taken.
      if (auto mine = read_lock_file(lock_path); mine && mine->text == prepared.content()) {
        shares()[mine->id] = 1;
        return;
      }
      continue;
    }
    std::error_code failure;
    auto existing = read_lock_file(lock_path, &failure);
    if (!existing) {
      // A directory, a FIFO or a device where the lock file goes is no lock and cannot be
      // replaced by one: taking the lock fails as reading it did, and the thing stays as it is.
      if (failure != std::errc::no_such_file_or_directory)
        throw files::read_failure(lock_path, failure, kLockFileLimit);
      continue;  // removed meanwhile
    }
    auto held = parse_lock_file(*existing);
    if (held && held->pid == own_pid) {
      // Another open handle of this process holds it: share its lock.
      auto share = shares().find(existing->id);
      if (share != shares().end() && share->second > 0) {
        ++share->second;
        return;
      }
      // Left by a handle of this process that is gone: taken over silently.
    } else if (held) {
      if (held_by_live_process(*held, host))
        throw EngineError::project_locked(held->pid, held->hostname, lock_path);
      std::string line = fmt::format("vonel: clearing stale lockfile at {} (was PID {} on {})\n",
                                     lock_path.string(), held->pid, held->hostname);
      std::fputs(line.c_str(), stderr);
      std::fflush(stderr);
    }
    shares().erase(existing->id);
    remove_judged(lock_path, existing->id);
  }
  throw EngineError::corpus("could not take the project lock at " + lock_path.string() +
                            ": its lock file keeps changing");
}

void release_lock(const fs::path& root) {
  const fs::path lock_path = root / ".vonel-lock";
  std::lock_guard<std::mutex> in_process(shares_mutex());
  auto existing = read_lock_file(lock_path);
  if (!existing) return;  // already gone
  auto share = shares().find(existing->id);
  if (share != shares().end() && share->second > 1) {
    --share->second;
    return;
  }
  if (share != shares().end()) shares().erase(share);
  // A file that names another process is that process's lock (a child after fork() releasing the
  // handles it inherited, or a lock taken over after ours was deleted): it stays.
  auto held = parse_lock_file(*existing);
  if (held && held->pid != static_cast<uint32_t>(::getpid())) return;
  ::unlink(lock_path.c_str());
}

bool held_by_live_process(const LockInfo& held, std::string_view host) {
  return held.hostname == base::utf8_lossy(host) && pid_is_live(static_cast<int32_t>(held.pid));
}

}  // namespace vonel::corpus
