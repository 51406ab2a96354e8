#include "error/files.hpp"

#include "error/error.hpp"

namespace vonel::files {

void check(const std::error_code& ec) {
  if (ec) throw EngineError::io(ec);
}

std::string read(const std::filesystem::path& path) {
  std::string out;
  check(base::read_file(path, out));
  return out;
}

std::string read_utf8(const std::filesystem::path& path) {
  std::string out;
  check(base::read_utf8_file(path, out));
  return out;
}

void write(const std::filesystem::path& path, std::string_view content) {
  check(base::write_file(path, content));
}

void write_atomic(const std::filesystem::path& path, std::string_view content) {
  check(base::write_file_atomic(path, content));
}

}  // namespace vonel::files
