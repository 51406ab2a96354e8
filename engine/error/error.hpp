// The engine's single error type, and the assertion stop for unchecked analysis parameters.
#pragma once

#include <cstdint>
#include <exception>
#include <filesystem>
#include <source_location>
#include <string>

namespace vonel {

// Declared in this order; debug() lists fields in declaration order.
enum class ErrorKind {
  Io,
  WavDecode,
  UnsupportedFormat,
  Sqlite,
  Corpus,
  RefDist,
  Ml,
  SchemaTooNew,
  Cardinality,
  ProjectLocked,
  Unreliable,
  Refused,
};

// Every fallible engine operation throws this (and nothing else). what() is the display text.
// The text of an OS error number as every error of the engine words it:
// "<system text> (os error N)".
std::string os_error_text(int errnum);

class EngineError : public std::exception {
 public:
  // Io from an errno value: "<system text> (os error N)".
  static EngineError io(int errnum);
  // Io from a std::error_code of the file-system layer.
  static EngineError io(const std::error_code& ec);
  // Io with a text of its own, for a failure that no error code words well enough (one that
  // names the file), and the OS error number behind it, if any.
  static EngineError io_text(std::string text, int errnum = 0);
  // The wrapped-error variants take the underlying library's own text.
  static EngineError wav_decode(std::string reader_text);
  static EngineError sqlite(std::string sqlite_text);
  static EngineError unsupported_format(std::string text);
  static EngineError corpus(std::string text);
  static EngineError refdist(std::string text);
  static EngineError ml(std::string text);
  static EngineError cardinality(std::string text);
  static EngineError schema_too_new(int64_t db_version, int64_t engine_max);
  static EngineError project_locked(uint32_t holder_pid, std::string hostname,
                                    std::filesystem::path lockfile_path);
  static EngineError unreliable(std::string measure, std::string reason);
  // A caller's argument that names nothing to compute (an inverted range, a hop of 0, a NaN
  // floor): refused before any work. The text is the whole message (Python: ValueError).
  static EngineError refused(std::string text);

  ErrorKind kind() const noexcept { return kind_; }
  // The one text of a text variant, or the underlying error's text of Io/WavDecode/Sqlite.
  const std::string& text() const noexcept { return text_; }
  // Io only: the OS error number (0 when the error did not come from errno).
  int os_errno() const noexcept { return errno_; }
  int64_t db_version() const noexcept { return db_version_; }
  int64_t engine_max() const noexcept { return engine_max_; }
  uint32_t holder_pid() const noexcept { return holder_pid_; }
  const std::string& hostname() const noexcept { return hostname_; }
  const std::filesystem::path& lockfile_path() const noexcept { return lockfile_path_; }
  const std::string& measure() const noexcept { return measure_; }
  const std::string& reason() const noexcept { return reason_; }

  const char* what() const noexcept override { return display_.c_str(); }
  const std::string& display() const noexcept { return display_; }
  // The structural form, e.g. `SchemaTooNew { db_version: 15, engine_max: 14 }`.
  std::string debug() const;
  // Io, WavDecode and Sqlite wrap an underlying error; the others have no cause.
  bool has_cause() const noexcept;

 private:
  EngineError(ErrorKind kind, std::string text);
  void render();

  ErrorKind kind_;
  std::string text_;
  int errno_ = 0;
  int64_t db_version_ = 0;
  int64_t engine_max_ = 0;
  uint32_t holder_pid_ = 0;
  std::string hostname_;
  std::filesystem::path lockfile_path_;
  std::string measure_;
  std::string reason_;
  std::string display_;
};

// An analysis precondition that does not hold (a zero sample rate, a non-positive frame length...).
// The bindings turn it into the panic exception; it is not an EngineError.
class AssertionFailure : public std::exception {
 public:
  explicit AssertionFailure(std::string message,
                            std::source_location where = std::source_location::current());
  const char* what() const noexcept override { return message_.c_str(); }
  const std::string& message() const noexcept { return message_; }
  // "file:line" of the check that failed.
  const char* origin() const noexcept { return origin_.c_str(); }

 private:
  std::string message_;
  std::string origin_;
};

// Stops with `message` unless `condition` holds.
inline void check(bool condition, const char* message,
                  std::source_location where = std::source_location::current()) {
  if (!condition) throw AssertionFailure(message, where);
}
[[noreturn]] void assertion_failed(std::string message,
                                   std::source_location where = std::source_location::current());

}  // namespace vonel

// Stops with "assertion failed: <expression>" (the expression's own text) unless it holds.
#define VONEL_ASSERT(expr) \
  do { \
    if (!(expr)) ::vonel::assertion_failed("assertion failed: " #expr); \
  } while (0)

// Stops with "assertion `left == right` failed\n  left: L\n right: R" unless a == b.
#define VONEL_ASSERT_EQ(a, b) \
  do { \
    const auto& vonel_l_ = (a); \
    const auto& vonel_r_ = (b); \
    if (!(vonel_l_ == vonel_r_)) \
      ::vonel::assertion_failed(::vonel::format_assert_eq(vonel_l_, vonel_r_)); \
  } while (0)

#include "error/format.hpp"
