#include "base/path.hpp"

#include <sys/stat.h>

#include <cstdlib>

namespace vonel::base {

namespace fs = std::filesystem;

namespace {

// The part of `path` below `base`, lexically; none when `path` is `base` itself or not below it.
std::optional<fs::path> strictly_below(const fs::path& path, const fs::path& base) {
  const fs::path inside = path.lexically_relative(base);
  if (inside.empty() || inside == "." || *inside.begin() == "..") return std::nullopt;
  return inside;
}

// Whether `rel` is a non-empty relative path without ".." components (nor "." ones when
// `refuse_dot`).
bool is_plain_relative(const fs::path& rel, bool refuse_dot) {
  if (rel.empty() || rel.has_root_name() || rel.has_root_directory()) return false;
  for (const fs::path& part : rel)
    if (part == ".." || (refuse_dot && part == ".")) return false;
  return true;
}

// Where `root` and `root / rel` really lie, symbolic links followed; none when either cannot be
// resolved.
struct RealPlaces {
  fs::path root, path;
};
std::optional<RealPlaces> real_places(const fs::path& root, const fs::path& rel) {
  std::error_code ec;
  RealPlaces real{fs::weakly_canonical(root, ec), {}};
  if (ec) return std::nullopt;
  real.path = fs::weakly_canonical(root / rel, ec);
  if (ec) return std::nullopt;
  return real;
}

}  // namespace

std::optional<fs::path> contained_path(const fs::path& root, std::string_view relative) {
  const fs::path rel(relative);
  if (!is_plain_relative(rel, false)) return std::nullopt;
  // Symbolic links inside the project may point anywhere: compare where both really lead.
  const std::optional<RealPlaces> real = real_places(root, rel);
  if (!real) return std::nullopt;
  const fs::path inside = real->path.lexically_relative(real->root);
  if (inside.empty() || *inside.begin() == "..") return std::nullopt;
  return root / rel;
}

std::optional<fs::path> contained_file(const fs::path& root, std::string_view folder, std::string_view relative) {
  const fs::path rel(relative), dir(folder);
  if (!is_plain_relative(rel, true) || !strictly_below(rel, dir)) return std::nullopt;
  // Where the file really lies, links followed, against where its folder lies without them.
  const std::optional<RealPlaces> real = real_places(root, rel);
  if (!real || !strictly_below(real->path, folder.empty() ? real->root : real->root / dir)) return std::nullopt;
  fs::path joined = root / rel;
  std::error_code ec;
  const fs::file_status st = fs::status(joined, ec);
  if (fs::exists(st) && !fs::is_regular_file(st)) return std::nullopt;
  return joined;
}

bool is_real_folder(const fs::path& root, const fs::path& relative) {
  std::error_code ec;
  fs::path at = root;
  for (const fs::path& part : relative) {
    at /= part;
    const fs::file_status st = fs::symlink_status(at, ec);
    if (ec || !fs::is_directory(st)) return false;
  }
  return true;
}

std::string normal_relative(std::string_view relative) {
  std::string out = relative.starts_with('/') ? "/" : "";
  out.reserve(relative.size());
  while (!relative.empty()) {
    const size_t slash = relative.find('/');
    const std::string_view part = relative.substr(0, slash);
    relative = slash == std::string_view::npos ? std::string_view() : relative.substr(slash + 1);
    if (part.empty() || part == ".") continue;
    if (!out.empty() && out.back() != '/') out.push_back('/');
    out.append(part);
  }
  return out;
}

std::optional<FileId> file_id(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileId{st.st_dev, st.st_ino};
}

fs::path resolved_place(const fs::path& path) {
  std::error_code ec;
  fs::path absolute = fs::absolute(path, ec);
  if (ec) absolute = path;
  fs::path resolved = fs::weakly_canonical(absolute, ec);
  return ec ? absolute.lexically_normal() : resolved;
}

bool same_file(const fs::path& path, const fs::path& other) {
  const std::optional<FileId> id = file_id(path);
  if (id) return id == file_id(other);
  return !file_id(other) && resolved_place(path) == resolved_place(other);
}

}  // namespace vonel::base
