// project.toml, the project's settings file beside its database.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

#include <toml++/toml.h>

namespace vonel::corpus {

// The most a project.toml holds: a few settings and the reference-distribution pins.
inline constexpr uint64_t kProjectTomlLimit = 16 << 20;

// The top-level table of <root>/project.toml; empty when the file is missing.
toml::table read_project_toml(const std::filesystem::path& root);

// Replaces <root>/project.toml whole with `document`, TOML text made with base/toml_text.hpp (the
// one writer of the file: creation writes a record, pins rewrite the table). The file is written
// under a temporary name and renamed into place, so a failed write leaves it as it was.
void write_project_toml(const std::filesystem::path& root, std::string_view document);

}  // namespace vonel::corpus
