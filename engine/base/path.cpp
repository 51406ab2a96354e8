#include "base/path.hpp"

namespace vonel::base {

namespace fs = std::filesystem;

namespace {

// The part of `path` below `base`, lexically; none when `path` is `base` itself or not below it.
std::optional<fs::path> strictly_below(const fs::path& path, const fs::path& base) {
  const fs::path inside = path.lexically_relative(base);
  if (inside.empty() || inside == "." || *inside.begin() == "..") return std::nullopt;
  return inside;
}

}  // namespace

std::optional<fs::path> contained_path(const fs::path& root, std::string_view relative) {
  if (relative.empty()) return std::nullopt;
  const fs::path rel(relative);
  if (rel.has_root_name() || rel.has_root_directory()) return std::nullopt;
  for (const fs::path& part : rel)
    if (part == "..") return std::nullopt;
  // Symbolic links inside the project may point anywhere: compare where both really lead.
  std::error_code ec;
  const fs::path real_root = fs::weakly_canonical(root, ec);
  if (ec) return std::nullopt;
  fs::path joined = root / rel;
  const fs::path real = fs::weakly_canonical(joined, ec);
  if (ec) return std::nullopt;
  const fs::path inside = real.lexically_relative(real_root);
  if (inside.empty() || *inside.begin() == "..") return std::nullopt;
  return joined;
}

std::optional<fs::path> contained_file(const fs::path& root, std::string_view folder, std::string_view relative) {
  if (relative.empty()) return std::nullopt;
  const fs::path rel(relative), dir(folder);
  if (rel.has_root_name() || rel.has_root_directory()) return std::nullopt;
  for (const fs::path& part : rel)
    if (part == ".." || part == ".") return std::nullopt;
  if (!strictly_below(rel, dir)) return std::nullopt;
  // Where the file really lies, links followed, against where its folder lies without them.
  std::error_code ec;
  const fs::path real_root = fs::weakly_canonical(root, ec);
  if (ec) return std::nullopt;
  fs::path joined = root / rel;
  const fs::path real = fs::weakly_canonical(joined, ec);
  if (ec || !strictly_below(real, folder.empty() ? real_root : real_root / dir)) return std::nullopt;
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

}  // namespace vonel::base
