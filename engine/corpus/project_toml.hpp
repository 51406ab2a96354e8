// project.toml, the project's settings file beside its database.
#pragma once

#include <filesystem>

#include <toml++/toml.h>

namespace vonel::corpus {

// The top-level table of <root>/project.toml; empty when the file is missing.
toml::table read_project_toml(const std::filesystem::path& root);

}  // namespace vonel::corpus
