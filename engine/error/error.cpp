/*
 * Builds the engine's exceptions and the texts they carry. An EngineError comes from a factory
 * that sets its kind, fills the fields belonging to that kind and then renders the display text
 * once, so what() can hand out a pointer to a stored string. debug() is formatted on demand from
 * the same fields. AssertionFailure is a separate type that pairs a message with the source
 * position of the failed check.
 */
#include "error/error.hpp"

#include <cstring>
#include <fmt/format.h>

namespace vonel {

namespace {

// Names match the enumerators because debug() prints them as its prefix. The switch has no
// default, which lets a compiler warn about an enumerator without a case; "?" is reached only by a
// value outside the list.
const char* kind_name(ErrorKind k) {
  switch (k) {
    case ErrorKind::Io: return "Io";
    case ErrorKind::WavDecode: return "WavDecode";
    case ErrorKind::UnsupportedFormat: return "UnsupportedFormat";
    case ErrorKind::Sqlite: return "Sqlite";
    case ErrorKind::Corpus: return "Corpus";
    case ErrorKind::RefDist: return "RefDist";
    case ErrorKind::Ml: return "Ml";
    case ErrorKind::SchemaTooNew: return "SchemaTooNew";
    case ErrorKind::Cardinality: return "Cardinality";
    case ErrorKind::ProjectLocked: return "ProjectLocked";
    case ErrorKind::Unreliable: return "Unreliable";
    case ErrorKind::Refused: return "Refused";
  }
  return "?";
}

}  // namespace

std::string os_error_text(int errnum) {
  // On Linux, 2 gives "No such file or directory (os error 2)".
  return fmt::format("{} (os error {})", std::strerror(errnum), errnum);
}

// Leaves display_ empty: a factory that skipped render() would produce an error whose what() is
// "".
EngineError::EngineError(ErrorKind kind, std::string text) : kind_(kind), text_(std::move(text)) {}

// Reads the fields as they are now, so it must run after the last of them is set; later changes
// would not reach display_. A new kind needs a case here, or its display text stays empty.
void EngineError::render() {
  switch (kind_) {
    case ErrorKind::Io: display_ = "I/O error: " + text_; break;
    case ErrorKind::WavDecode: display_ = "WAV decoding error: " + text_; break;
    case ErrorKind::UnsupportedFormat: display_ = "unsupported audio format: " + text_; break;
    case ErrorKind::Sqlite: display_ = "SQLite error: " + text_; break;
    case ErrorKind::Corpus: display_ = "corpus error: " + text_; break;
    case ErrorKind::RefDist: display_ = "reference-distribution error: " + text_; break;
    case ErrorKind::Ml: display_ = "ml error: " + text_; break;
    case ErrorKind::SchemaTooNew:
      display_ = fmt::format(
          "corpus database schema (v{}) is newer than this engine (max v{}); upgrade vonel or "
          "restore an older backup",
          db_version_, engine_max_);
      break;
    case ErrorKind::Cardinality: display_ = "cardinality violation: " + text_; break;
    case ErrorKind::ProjectLocked:
      display_ = fmt::format(
          "project at {} is locked by PID {} on {}; close the other vonel instance or remove the "
          ".vonel-lock file",
          lockfile_path_.string(), holder_pid_, hostname_);
      break;
    case ErrorKind::Unreliable:
      display_ = fmt::format("measure '{}' could not be computed reliably: {}", measure_, reason_);
      break;
    case ErrorKind::Refused: display_ = text_; break;
  }
}

EngineError EngineError::io(int errnum) {
  EngineError e(ErrorKind::Io, os_error_text(errnum));
  e.errno_ = errnum;
  e.render();
  return e;
}

EngineError EngineError::io(const std::error_code& ec) {
  // Only values of these two categories are treated as OS error numbers. A code from another
  // category keeps its own message and leaves errno_ at 0, so its value is not mistaken for an
  // unrelated OS error.
  if (ec.category() == std::generic_category() || ec.category() == std::system_category())
    return io(ec.value());
  EngineError e(ErrorKind::Io, ec.message());
  e.render();
  return e;
}

EngineError EngineError::io_text(std::string text, int errnum) {
  EngineError e(ErrorKind::Io, std::move(text));
  e.errno_ = errnum;
  e.render();
  return e;
}

// Defines one factory for a kind whose only payload is its text: fn is the method name, K the
// enumerator. Each use also needs a declaration in the class.
#define VONEL_TEXT_CTOR(fn, K)                      \
  EngineError EngineError::fn(std::string text) {   \
    EngineError e(ErrorKind::K, std::move(text));   \
    e.render();                                     \
    return e;                                       \
  }
VONEL_TEXT_CTOR(wav_decode, WavDecode)
VONEL_TEXT_CTOR(sqlite, Sqlite)
VONEL_TEXT_CTOR(unsupported_format, UnsupportedFormat)
VONEL_TEXT_CTOR(corpus, Corpus)
VONEL_TEXT_CTOR(refdist, RefDist)
VONEL_TEXT_CTOR(ml, Ml)
VONEL_TEXT_CTOR(cardinality, Cardinality)
VONEL_TEXT_CTOR(refused, Refused)
#undef VONEL_TEXT_CTOR

EngineError EngineError::schema_too_new(int64_t db_version, int64_t engine_max) {
  // The text stays empty because render() and debug() use the two version fields for this kind;
  // text() therefore returns "".
  EngineError e(ErrorKind::SchemaTooNew, "");
  e.db_version_ = db_version;
  e.engine_max_ = engine_max;
  e.render();
  return e;
}

EngineError EngineError::project_locked(uint32_t holder_pid, std::string hostname,
                                        std::filesystem::path lockfile_path) {
  EngineError e(ErrorKind::ProjectLocked, "");
  e.holder_pid_ = holder_pid;
  e.hostname_ = std::move(hostname);
  e.lockfile_path_ = std::move(lockfile_path);
  e.render();
  return e;
}

EngineError EngineError::unreliable(std::string measure, std::string reason) {
  EngineError e(ErrorKind::Unreliable, "");
  e.measure_ = std::move(measure);
  e.reason_ = std::move(reason);
  e.render();
  return e;
}

// Decided by kind alone: an error from io_text counts as having a cause even when its error number
// is 0.
bool EngineError::has_cause() const noexcept {
  return kind_ == ErrorKind::Io || kind_ == ErrorKind::WavDecode || kind_ == ErrorKind::Sqlite;
}

// Doubled braces in the formats print as single ones. The default branch quotes text_ rather than
// display_, so prefixes such as "corpus error: " do not appear here.
std::string EngineError::debug() const {
  switch (kind_) {
    case ErrorKind::SchemaTooNew:
      return fmt::format("SchemaTooNew {{ db_version: {}, engine_max: {} }}", db_version_, engine_max_);
    case ErrorKind::ProjectLocked:
      return fmt::format("ProjectLocked {{ holder_pid: {}, hostname: {}, lockfile_path: {} }}",
                         holder_pid_, base::quoted(hostname_),
                         base::quoted(lockfile_path_.string()));
    case ErrorKind::Unreliable:
      return fmt::format("Unreliable {{ measure: {}, reason: {} }}", base::quoted(measure_),
                         base::quoted(reason_));
    default:
      return fmt::format("{}({})", kind_name(kind_), base::quoted(text_));
  }
}

AssertionFailure::AssertionFailure(std::string message, std::source_location where)
    : message_(std::move(message)) {
  std::string_view file = where.file_name();
  // Keep the path from the engine's own folder on, not the build machine's checkout.
  if (auto k = file.rfind("/engine/"); k != std::string_view::npos) file.remove_prefix(k + 1);
  // The search takes the last "/engine/" and k + 1 drops its leading slash:
  // /src/engine/dsp/fft.cpp becomes engine/dsp/fft.cpp. A path without that folder is kept whole.
  origin_ = fmt::format("{}:{}", file, where.line());
}

// The default for where is evaluated at the call site, so it names the caller. It is passed on
// explicitly because the constructor's own default would record this function instead.
void assertion_failed(std::string message, std::source_location where) {
  throw AssertionFailure(std::move(message), where);
}

}  // namespace vonel
