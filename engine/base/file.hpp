// Files as wholes: read all of one, write all of one in place, or replace one atomically (written
// under a temporary name in the same directory, then renamed over the target, so that a reader
// never sees half a file and a failure leaves the old file as it was). Also a buffered writer for
// documents built front to back. These report failures as std::error_code (the system's errno,
// or a FileLayerError) and never throw; error/files.hpp has the forms that throw EngineError::io.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "base/folder.hpp"
#include "base/path.hpp"

namespace vonel::base {

// The file layer's own failures, which have no errno: their messages are "stream did not contain
// valid UTF-8" and "failed to write whole buffer"; a file refused by the whole-file readers for
// what it is or for its size reads "a FIFO, not a regular file" (a character device, a block
// device, a socket; "not a regular file" for anything else) or "larger than any file of its kind".
enum class FileLayerError {
  InvalidUtf8 = 1,
  WriteZero = 2,
  Fifo = 3,
  CharacterDevice = 4,
  BlockDevice = 5,
  Socket = 6,
  NotRegular = 7,
  TooLarge = 8,
};
std::error_code make_error_code(FileLayerError e);
// Whether `ec` is a whole-file reader's refusal of a file for what it is or for its size (the
// failures whose message describes the file rather than an operation on it).
bool is_refused_file(const std::error_code& ec);

// Opens `path` for reading when it is a regular file: without blocking on the way (a FIFO with
// no writer, a terminal or a device never holds the caller up), looked at before anything is
// read, so that a FIFO, a device or a socket is refused at once (as read_file refuses them) and a
// directory fails as the system says (EISDIR). On success `fd` is the open descriptor (blocking
// again, close-on-exec) and `st` what fstat says of it; on failure `fd` is -1.
std::error_code open_regular_file(const std::filesystem::path& path, int& fd, struct stat& st);
// Whether what stands at `path` (links followed) is nothing or a regular file, looked at without
// opening it: for a file that another reader (SQLite) opens by itself, where a FIFO would hold
// the opening up. A FIFO, a device, a socket or a directory is refused as open_regular_file
// refuses it; nothing there is no failure, and any other failure to look is returned.
std::error_code regular_or_absent(const std::filesystem::path& path);
// Reads the whole file into `out`. Only a regular file is read: it is opened without blocking
// (a FIFO with no writer, a terminal or a device never holds the reader up) and looked at before
// a byte is read, so a FIFO, a device or a socket is refused at once; a directory fails as the
// system says (EISDIR). A file of more than `limit` bytes is refused too, before it is read when
// its size says so, and after `limit` bytes when it grows meanwhile. `limit` is the most that a
// real file of the kind being read can hold, given by each reader.
std::error_code read_file(const std::filesystem::path& path, std::string& out, uint64_t limit);
// The same, and requires the bytes to be UTF-8 (they are returned unchanged, a byte-order mark
// included).
std::error_code read_utf8_file(const std::filesystem::path& path, std::string& out, uint64_t limit);
// The same as read_file, also giving the identity (device and inode) of the file that was read.
std::error_code read_file(const std::filesystem::path& path, std::string& out, uint64_t limit, FileId& id);
// Creates or truncates the file (permission bits 0666 before the process mask) and writes it.
std::error_code write_file(const std::filesystem::path& path, std::string_view content);
// Writes `content` to a fresh temporary file beside `path`, then renames it over `path`; the data
// and then the new name reach the disk before it returns. On any failure the temporary file is
// removed and `path` is untouched.
std::error_code write_file_atomic(const std::filesystem::path& path, std::string_view content);

// Copies the file at `from` over `to` the same way: the bytes go to a temporary file beside `to`
// that is renamed into place when complete, so `to` is never seen half copied (nor truncated
// before `from` has been read).
std::error_code copy_file_atomic(const std::filesystem::path& from, const std::filesystem::path& to);
// Copies the file `from` into the existing file `to` (truncated first), in place.
std::error_code copy_file_into(const std::filesystem::path& from, const std::filesystem::path& to);
// Makes the file's data reach the disk (fdatasync), so that a rename that follows never shows a
// name whose content is still on its way.
std::error_code sync_file(const std::filesystem::path& path);
// The process id in the name of a temporary file made by the atomic writers and copies here, or
// none for any other name. A leftover whose process is gone is safe to remove.
std::optional<int> temporary_file_owner(std::string_view file_name);

// Opens a new file for writing beside `target` under a name that no other writer uses
// (".<name>.tmp-<pid>-<n>", created exclusively): the descriptor, with `temporary` set to its
// path, or -1 with errno set. A leftover of an earlier crash has another name, so it never blocks
// a write.
int open_temporary_beside(const std::filesystem::path& target, std::filesystem::path& temporary);
// The same in an open folder, for the entry named `target_name`: `temporary` is set to the name
// claimed there.
int open_temporary_in(const Folder& folder, std::string_view target_name, std::string& temporary);
// The same for a directory (created empty, exclusively): 0 with `temporary` set, or -1 with errno.
int make_temporary_directory_in(const Folder& folder, std::string_view target_name, std::string& temporary);

// Writes a file front to back through a fixed buffer. With Mode::InPlace the file is created or
// truncated at once and what was written before a failure stays in it; with Mode::Atomic the bytes
// go to a temporary file beside the target that finish() syncs, renames into place and makes
// durable with its directory (and that is removed
// when the writer ends without a successful finish()); a target that exists and is no regular
// file (a device, a pipe) is written in place, and one reached through a symbolic link is
// replaced where the link leads. The target's folder is opened once, and the temporary file, the
// rename and the sync go through that handle. After the first failure the writer drops
// all further bytes; finish() reports that failure.
class FileWriter {
 public:
  enum class Mode { InPlace, Atomic };
  explicit FileWriter(const std::filesystem::path& path, Mode mode = Mode::InPlace);
  // Replaces the entry `place.name` of the folder `place.folder`, whatever it is, through that
  // handle: a symbolic link at the name is replaced itself, never followed, and a folder swapped
  // into the path that opened the handle changes nothing. Only what stands there and is neither a
  // regular file nor a link to one (a device, a pipe) is written in place. For writes to a
  // caller's path that a checked place was found for (corpus::ProjectFiles::export_place).
  explicit FileWriter(Entry place);
  ~FileWriter();
  FileWriter(const FileWriter&) = delete;
  FileWriter& operator=(const FileWriter&) = delete;

  // The first failure so far (opening or writing; checked before anything is appended, the
  // failure to open); later bytes are dropped.
  std::error_code error() const { return error_; }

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
  // Writes out what is buffered, closes the file (a failure to close counts too, since the data
  // may not have reached the file) and, in atomic mode, renames it into place.
  std::error_code finish();

 private:
  static constexpr size_t kCapacity = 1 << 16;
  void append_slow(std::string_view bytes);
  void flush();
  void write_fully(const char* data, size_t size);
  void fail(std::error_code ec);
  void start_replacing(Entry place, mode_t replaced_mode);

  int fd_ = -1;
  size_t used_ = 0;
  std::unique_ptr<char[]> buffer_;
  std::error_code error_;
  Folder folder_;          // the target's folder, when it is replaced
  std::string name_;       // the target's name in it
  std::string temporary_;  // the temporary file's name there; empty in place
};

}  // namespace vonel::base

namespace std {
template <>
struct is_error_code_enum<vonel::base::FileLayerError> : true_type {};
}  // namespace std
