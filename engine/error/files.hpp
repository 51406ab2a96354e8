// The file helpers of base/file.hpp in the form engine operations use: a failure throws
// EngineError::io with the system's text ("<text> (os error N)") or the file layer's own.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "base/file.hpp"

namespace vonel::files {

// Throws EngineError::io(ec) when `ec` holds a failure.
void check(const std::error_code& ec);

std::string read(const std::filesystem::path& path);
std::string read_utf8(const std::filesystem::path& path);
// Creates or truncates the file in place.
void write(const std::filesystem::path& path, std::string_view content);
// Temporary file beside `path`, then rename over it: all of it or nothing.
void write_atomic(const std::filesystem::path& path, std::string_view content);

}  // namespace vonel::files
