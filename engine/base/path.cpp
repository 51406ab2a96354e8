#include "base/path.hpp"

namespace vonel::base {

namespace fs = std::filesystem;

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

}  // namespace vonel::base
