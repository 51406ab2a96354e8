// Whole-file reads and writes that fail with the system's error as EngineError::io.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace vonel::corpus {

std::string read_file(const std::filesystem::path& path);
// Creates or truncates the file.
void write_file(const std::filesystem::path& path, std::string_view content);

}  // namespace vonel::corpus
