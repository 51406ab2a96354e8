/*
 * Reads whole files as checked UTF-8 and writes files through a 64 KiB buffer over POSIX
 * descriptors. Reading gathers all bytes first and validates them once at the end, so a sequence
 * split between two chunks is judged whole. Writing collects bytes in the buffer, and they leave
 * it through write_fully. A caller has to end with finish: the destructor closes the descriptor
 * without writing what is still buffered.
 */
#include "io/text_file.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "error/error.hpp"

namespace vonel::io {

namespace {

class FileLayerCategory : public std::error_category {
 public:
  const char* name() const noexcept override { return "vonel.file"; }
  std::string message(int code) const override {
    switch (static_cast<FileLayerError>(code)) {
      case FileLayerError::InvalidUtf8: return "stream did not contain valid UTF-8";
      case FileLayerError::WriteZero: return "failed to write whole buffer";
    }
    return "file layer error";
  }
};

// Length of the well-formed sequence that starts with lead byte `c` at p[0..n), or 0.
size_t utf8_sequence(const unsigned char* p, size_t n) {
  unsigned char c = p[0];
  auto cont = [&](size_t k) { return k < n && (p[k] & 0xC0) == 0x80; };
  // C0 and C1 could only start overlong forms, so they fall through to 0, as do stray continuation
  // bytes.
  if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (n < 2) return 0;
    unsigned char d = p[1];
    // E0 needs A0..BF (no overlong forms); ED needs 80..9F (no surrogates).
    if ((c == 0xE0 && d < 0xA0) || (c == 0xED && d > 0x9F)) return 0;
    return cont(1) && cont(2) ? 3 : 0;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (n < 2) return 0;
    unsigned char d = p[1];
    // F0 needs 90..BF (no overlong forms); F4 needs 80..8F (nothing past U+10FFFF).
    if ((c == 0xF0 && d < 0x90) || (c == 0xF4 && d > 0x8F)) return 0;
    return cont(1) && cont(2) && cont(3) ? 4 : 0;
  }
  return 0;
}

}  // namespace

size_t utf8_sequence_length(std::string_view bytes) {
  if (bytes.empty()) return 0;
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  return p[0] < 0x80 ? 1 : utf8_sequence(p, bytes.size());
}

std::error_code make_error_code(FileLayerError e) {
  // One shared instance, because error codes compare their categories by address.
  static const FileLayerCategory category;
  return {static_cast<int>(e), category};
}

bool is_valid_utf8(std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const size_t n = bytes.size();
  size_t i = 0;
  while (i < n) {
    // ASCII runs are the common case: check eight bytes at a time.
    while (i + 8 <= n) {
      uint64_t word;
      std::memcpy(&word, p + i, 8);
      // The mask tests the top bit of all eight bytes; a hit may sit behind some ASCII, which is
      // then stepped over singly.
      if (word & 0x8080808080808080ull) break;
      i += 8;
    }
    if (i == n) break;
    if (p[i] < 0x80) {
      ++i;
      continue;
    }
    size_t len = utf8_sequence(p + i, n - i);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

std::string read_utf8_file(const std::filesystem::path& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) throw EngineError::io(errno);

  std::string text;
  struct stat st {};
  // The size only saves reallocations; the loop below reads until end of file, whatever fstat
  // reported.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
    text.reserve(static_cast<size_t>(st.st_size));
  char chunk[1 << 16];
  for (;;) {
    ssize_t got = ::read(fd, chunk, sizeof chunk);
    if (got < 0) {
      if (errno == EINTR) continue;
      // Saved first, since close may overwrite errno.
      int err = errno;
      ::close(fd);
      throw EngineError::io(err);
    }
    if (got == 0) break;
    text.append(chunk, static_cast<size_t>(got));
  }
  ::close(fd);
  if (!is_valid_utf8(text)) throw EngineError::io(make_error_code(FileLayerError::InvalidUtf8));
  return text;
}

FileWriter::FileWriter(const std::filesystem::path& path) {
  do {
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  } while (fd_ < 0 && errno == EINTR);
  if (fd_ < 0) throw EngineError::io(errno);
  buffer_ = std::make_unique<char[]>(kCapacity);
}

FileWriter::~FileWriter() {
  if (fd_ >= 0) ::close(fd_);
}

void FileWriter::append_slow(std::string_view bytes) {
  flush();
  // With 65000 bytes buffered, a 1000-byte text is over the 536 left: the buffer is flushed and
  // then holds those 1000. A text of 65536 bytes or more skips the buffer.
  if (bytes.size() >= kCapacity) {
    write_fully(bytes.data(), bytes.size());
  } else {
    bytes.copy(buffer_.get(), bytes.size());
    used_ = bytes.size();
  }
}

void FileWriter::flush() {
  // The buffer is emptied before writing, so a failed write is not repeated by the destructor.
  size_t n = used_;
  used_ = 0;
  write_fully(buffer_.get(), n);
}

void FileWriter::write_fully(const char* data, size_t size) {
  while (size > 0) {
    ssize_t put = ::write(fd_, data, size);
    if (put < 0) {
      if (errno == EINTR) continue;
      throw EngineError::io(errno);
    }
    if (put == 0) throw EngineError::io(make_error_code(FileLayerError::WriteZero));
    // write may accept only part of the data, so the rest is offered again.
    data += put;
    size -= static_cast<size_t>(put);
  }
}

void FileWriter::finish() {
  flush();
  int fd = fd_;
  // Cleared before closing so that the destructor cannot close the same number twice; if flush
  // throws, it is still set and the destructor closes it.
  fd_ = -1;
  if (::close(fd) != 0 && errno != EINTR) throw EngineError::io(errno);
}

}  // namespace vonel::io
