// The file helpers of base/file.hpp in the form engine operations use: a failure throws
// EngineError::io with the system's text ("<text> (os error N)") or the file layer's own.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "base/file.hpp"

namespace vonel {
class EngineError;
}

namespace vonel::files {

// Throws EngineError::io(ec) when `ec` holds a failure.
void check(const std::error_code& ec);

// The whole regular file, of at most `limit` bytes (base::read_file). A file refused for what it
// is or for its size throws EngineError::io with a text that names it: "<path> is a FIFO, not a
// regular file", "<path> is larger than any file of its kind (<limit> bytes at most)".
std::string read(const std::filesystem::path& path, uint64_t limit);
std::string read_utf8(const std::filesystem::path& path, uint64_t limit);
// The EngineError::io that those readers throw for the failure `ec` of reading `path`; a
// directory is named too ("<path> is a directory, not a regular file", errno EISDIR).
EngineError read_failure(const std::filesystem::path& path, const std::error_code& ec, uint64_t limit);
// Throws the readers' refusal when something other than a regular file stands at `path`
// (base::regular_or_absent); nothing there passes.
void require_regular_or_absent(const std::filesystem::path& path);
// Creates or truncates the file in place.
void write(const std::filesystem::path& path, std::string_view content);
// Temporary file beside `path`, then rename over it: all of it or nothing.
void write_atomic(const std::filesystem::path& path, std::string_view content);
// The same at an entry of an open folder (base::FileWriter(Entry)): a link at the name is
// replaced, never followed.
void write_atomic(base::Entry place, std::string_view content);

}  // namespace vonel::files
