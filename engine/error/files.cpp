/*
 * Turns the error codes returned by the base file layer into thrown EngineErrors. Reads go through
 * read_failure, which adds the path where the code's own text would not identify the file; writes
 * go through check and carry the code's text alone.
 */
#include "error/files.hpp"

#include <cerrno>
#include <utility>

#include <fmt/format.h>

#include "error/error.hpp"

namespace vonel::files {

void check(const std::error_code& ec) {
  if (ec) throw EngineError::io(ec);
}

// Returns the error instead of throwing it, so each caller's throw ends its own path. The size
// case comes first so that its message can state the limit.
EngineError read_failure(const std::filesystem::path& path, const std::error_code& ec, uint64_t limit) {
  if (ec == base::make_error_code(base::FileLayerError::TooLarge))
    return EngineError::io_text(fmt::format("{} is {} ({} bytes at most)", path.string(), ec.message(), limit));
  if (base::is_refused_file(ec)) return EngineError::io_text(fmt::format("{} is {}", path.string(), ec.message()));
  // The text is custom, but EISDIR is still passed so that os_errno() reports the number.
  if (ec == std::errc::is_a_directory)
    return EngineError::io_text(fmt::format("{} is a directory, not a regular file", path.string()), EISDIR);
  return EngineError::io(ec);
}

void require_regular_or_absent(const std::filesystem::path& path) {
  // The 0 fills the limit parameter, which is printed only for TooLarge.
  if (const std::error_code ec = base::regular_or_absent(path)) throw read_failure(path, ec, 0);
}

std::string read(const std::filesystem::path& path, uint64_t limit) {
  std::string out;
  if (const std::error_code ec = base::read_file(path, out, limit)) throw read_failure(path, ec, limit);
  return out;
}

std::string read_utf8(const std::filesystem::path& path, uint64_t limit) {
  std::string out;
  if (const std::error_code ec = base::read_utf8_file(path, out, limit)) throw read_failure(path, ec, limit);
  return out;
}

void write(const std::filesystem::path& path, std::string_view content) {
  check(base::write_file(path, content));
}

void write_atomic(const std::filesystem::path& path, std::string_view content) {
  check(base::write_file_atomic(path, content));
}

void write_atomic(base::Entry place, std::string_view content) {
  base::FileWriter out(std::move(place));
  out.append(content);
  // Must follow the append: the code from finish() decides whether this call throws.
  check(out.finish());
}

}  // namespace vonel::files
