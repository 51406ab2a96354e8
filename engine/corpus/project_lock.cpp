// The project lock: an advisory .vonel-lock file naming the process and host that hold it.
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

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
  if (auto decoded = fmtx::unquoted(s)) return *std::move(decoded);
  size_t a = s.find_first_not_of('"');
  if (a == std::string_view::npos) return {};
  size_t b = s.find_last_not_of('"');
  return std::string(s.substr(a, b - a + 1));
}

std::optional<std::string> read_text(const fs::path& p) {
  try {
    return files::read(p);
  } catch (const EngineError&) {
    return std::nullopt;
  }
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
  return fmt::format("pid = {}\nhostname = {}\nacquired_at = {}\n", pid, fmtx::quoted(hostname),
                     fmtx::quoted(fmt::format("epoch+{}s", epoch_seconds)));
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
  if (!text || fmtx::utf8_lossy(*text) != *text) return std::nullopt;
  return parse_lock(*text);
}

void acquire_lock(const fs::path& root) {
  const fs::path lock_path = root / ".vonel-lock";
  const uint32_t own_pid = static_cast<uint32_t>(::getpid());
  const std::string host = lock_host_name();
  if (auto held = read_lock(root); held && held->pid != own_pid) {
    // The file holds the host name as text, bytes that are not UTF-8 replaced; compare that form.
    if (held->hostname == fmtx::utf8_lossy(host) && pid_is_live(static_cast<int32_t>(held->pid)))
      throw EngineError::project_locked(held->pid, held->hostname, lock_path);
    std::string line = fmt::format("vonel: clearing stale lockfile at {} (was PID {} on {})\n",
                                   lock_path.string(), held->pid, held->hostname);
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
  }
  auto now = std::chrono::system_clock::now().time_since_epoch();
  int64_t seconds = std::max<int64_t>(0, std::chrono::duration_cast<std::chrono::seconds>(now).count());
  files::write(lock_path, lock_text(own_pid, host, seconds));
}

}  // namespace vonel::corpus
