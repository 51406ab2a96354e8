/*
 * Moves whole files through raw POSIX descriptors, each owned by an Fd so that a throw still
 * closes it. Both functions loop because one call may transfer only part of the data, and both
 * repeat a call that a signal interrupted.
 */
#include "corpus/file_io.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "error/error.hpp"

namespace vonel::corpus {

namespace {

// Closes the descriptor on every way out.
struct Fd {
  int fd;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

std::string read_file(const std::filesystem::path& path) {
  Fd f{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (f.fd < 0) throw EngineError::io(errno);
  std::string out;
  char buf[8192];
  for (;;) {
    ssize_t n = ::read(f.fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw EngineError::io(errno);
    }
    if (n == 0) return out;
    out.append(buf, static_cast<size_t>(n));
  }
}

void write_file(const std::filesystem::path& path, std::string_view content) {
  Fd f{::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666)};
  if (f.fd < 0) throw EngineError::io(errno);
  while (!content.empty()) {
    ssize_t n = ::write(f.fd, content.data(), content.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      throw EngineError::io(errno);
    }
    content.remove_prefix(static_cast<size_t>(n));
  }
  int fd = f.fd;
  // Disowned before the explicit close, so that the throw below cannot make the destructor close
  // the same number twice.
  f.fd = -1;
  if (::close(fd) != 0) throw EngineError::io(errno);
}

}  // namespace vonel::corpus
