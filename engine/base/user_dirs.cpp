/*
 * Resolves per-user directories, with environment variables taking precedence over the password
 * database; user_data_dir passes on an empty result from home_dir.
 */
#include "base/user_dirs.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace vonel::base {

namespace fs = std::filesystem;

std::optional<fs::path> home_dir() {
  if (const char* home = std::getenv("HOME"); home && *home) return fs::path(home);
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf returns -1 when it has no figure to give.
  std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  // A user without an entry still yields 0, with found left null. The entry's strings live in
  // buffer, so the path is built before it goes.
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
      found->pw_dir && *found->pw_dir)
    return fs::path(found->pw_dir);
  return std::nullopt;
}

std::optional<fs::path> user_data_dir(std::string_view app) {
#if defined(__APPLE__)
  std::optional<fs::path> home = home_dir();
  if (!home) return std::nullopt;
  return *home / "Library" / "Application Support" / app;
#else
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && fs::path(xdg).is_absolute())
    return fs::path(xdg) / app;
  std::optional<fs::path> home = home_dir();
  if (!home) return std::nullopt;
  return *home / ".local" / "share" / app;
#endif
}

}  // namespace vonel::base
