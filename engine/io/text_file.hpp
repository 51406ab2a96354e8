// Whole-file text input and buffered file output for the interchange formats. Every failure is an
// EngineError::io carrying the system's error (or, for text that is not UTF-8 and for a write
// that accepts no bytes, the file layer's own text).
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>

namespace vonel::io {

// The file layer's own failures, which have no errno: their messages are "stream did not contain
// valid UTF-8" and "failed to write whole buffer".
enum class FileLayerError { InvalidUtf8 = 1, WriteZero = 2 };
std::error_code make_error_code(FileLayerError e);

// True when `bytes` is well-formed UTF-8 (no overlong forms, surrogates or code points past
// U+10FFFF).
bool is_valid_utf8(std::string_view bytes);
// Length of the well-formed UTF-8 sequence at the start of `bytes`, or 0 when there is none.
size_t utf8_sequence_length(std::string_view bytes);

// Reads the whole file and requires it to be UTF-8; the bytes are returned unchanged (a byte-order
// mark included).
std::string read_utf8_file(const std::filesystem::path& path);

// Creates or truncates a file (permission bits 0666 before the process mask) and writes it front
// to back through a fixed buffer. What was written before a failure stays in the file.
class FileWriter {
 public:
  explicit FileWriter(const std::filesystem::path& path);
  ~FileWriter();
  FileWriter(const FileWriter&) = delete;
  FileWriter& operator=(const FileWriter&) = delete;

  void append(std::string_view bytes) {
    if (bytes.size() <= kCapacity - used_) {
      bytes.copy(buffer_.get() + used_, bytes.size());
      used_ += bytes.size();
    } else {
      append_slow(bytes);
    }
  }
  void append(char c) {
    if (used_ == kCapacity) flush();
    buffer_[used_++] = c;
  }
  // Writes out what is buffered and closes the file; a failure to close is reported too, since
  // the data may not have reached the file.
  void finish();

 private:
  static constexpr size_t kCapacity = 1 << 16;
  void append_slow(std::string_view bytes);
  void flush();
  void write_fully(const char* data, size_t size);

  int fd_ = -1;
  size_t used_ = 0;
  std::unique_ptr<char[]> buffer_;
};

}  // namespace vonel::io

namespace std {
template <>
struct is_error_code_enum<vonel::io::FileLayerError> : true_type {};
}  // namespace std
