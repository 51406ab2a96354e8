// The in-progress WAV file of a live session: 32-bit float samples in the extensible format
// (68-byte header), appended through a fixed 8192-byte buffer. After every sync() the header's
// sizes cover exactly the whole frames that have reached the file, so a recording whose process
// dies mid-way still opens with everything up to the last sync. The first failed write ends the
// writing for good: later appends are dropped, the header keeps describing what was written, and
// error() tells what happened.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

namespace vonel::live {

class RecordingFile {
 public:
  // Creates or truncates the file (0666 before the umask; Io on failure) and writes the header
  // of an empty recording (WavDecode on failure).
  RecordingFile(const std::filesystem::path& path, uint32_t sample_rate, uint16_t channels);
  RecordingFile(const RecordingFile&) = delete;
  RecordingFile& operator=(const RecordingFile&) = delete;
  // Closes the file after a last sync(), ignoring its failure.
  ~RecordingFile();

  // Appends whole frames of interleaved samples.
  void append(std::span<const float> frames);
  // Writes out the buffer, then brings the header's sizes up to date.
  void sync();
  // A last sync(), then closes the file.
  void close();

  // The first failure, as the system's text; none while every write succeeded.
  const std::optional<std::string>& error() const { return error_; }
  // Whole frames on disk and described by the header after the last sync().
  uint64_t frames_in_file() const { return described_bytes_ / block_; }

 private:
  static constexpr size_t kBufferBytes = 8192;
  void write_out();
  void fail(std::string text);

  int fd_ = -1;
  uint32_t sample_rate_;
  uint16_t channels_;
  uint64_t block_;                    // bytes per frame
  uint64_t max_data_bytes_;           // the most whole frames the 32-bit size fields can describe
  uint64_t data_bytes_ = 0;           // sample bytes that reached the file
  uint64_t accepted_bytes_ = 0;       // sample bytes taken by append(), buffered or written
  uint64_t described_bytes_ = 0;      // sample bytes the header declares
  size_t used_ = 0;
  unsigned char buffer_[kBufferBytes];
  std::optional<std::string> error_;
};

}  // namespace vonel::live
