/*
 * Writes a float WAV file whose header is kept up to date while it grows. append() gathers samples
 * in a buffer, write_out() puts them at the end of the file, and sync() then rewrites the header
 * for the whole frames written so far. The first error is kept and ends further appending, but
 * sync() and close() still try to declare what reached the file.
 */
#include "live/recording_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cstring>
#include <fmt/format.h>

#include "audio/wav.hpp"
#include "error/error.hpp"

namespace vonel::live {

namespace {

constexpr uint64_t kHeaderBytes = 68;

// Writes all of [data, data + size) at the file's position, or at offset `at` when one is given;
// returns the bytes written before a failure (size on success) and sets `errnum` on failure.
size_t write_fully(int fd, const unsigned char* data, size_t size, int& errnum, off_t at = -1) {
  size_t done = 0;
  while (done < size) {
    const ssize_t n = at < 0 ? ::write(fd, data + done, size - done)
                             : ::pwrite(fd, data + done, size - done, at + static_cast<off_t>(done));
    if (n < 0) {
      if (errno == EINTR) continue;
      errnum = errno;
      return done;
    }
    // Without this, a write that makes no progress would loop forever.
    if (n == 0) {
      errnum = EIO;
      return done;
    }
    done += static_cast<size_t>(n);
  }
  return done;
}

}  // namespace

// The RIFF size field has 32 bits and leaves out the file's first 8 bytes, so the data may take
// UINT32_MAX - 60 bytes, rounded down to whole frames: 4294967232 for stereo, whose block is 8.
// channels must not be 0, as block_ divides.
RecordingFile::RecordingFile(const std::filesystem::path& path, uint32_t sample_rate, uint16_t channels)
    : sample_rate_(sample_rate),
      channels_(channels),
      block_(uint64_t{4} * channels),
      max_data_bytes_((uint64_t{UINT32_MAX} - (kHeaderBytes - 8)) / block_ * block_) {
  fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd_ < 0) throw EngineError::io(errno);
  const auto header = wav::float32_header(sample_rate_, channels_, 0);
  int errnum = 0;
  // A constructor that throws gets no destructor call, so the descriptor is closed here.
  if (write_fully(fd_, header.data(), header.size(), errnum) != header.size()) {
    ::close(fd_);
    fd_ = -1;
    throw EngineError::wav_decode(os_error_text(errnum));
  }
}

RecordingFile::~RecordingFile() {
  if (fd_ >= 0) close();
}

void RecordingFile::fail(std::string text) {
  if (!error_) error_ = std::move(text);
}

void RecordingFile::append(std::span<const float> frames) {
  if (error_) return;
  uint64_t bytes = frames.size() * uint64_t{4};
  bool over_limit = false;
  // accepted_bytes_ never passes the limit, so the subtraction cannot wrap. With room for 16
  // bytes, three stereo frames (24 bytes) are cut to two, and the error is set only after those
  // are buffered.
  if (bytes > max_data_bytes_ - accepted_bytes_) {
    bytes = (max_data_bytes_ - accepted_bytes_) / block_ * block_;
    over_limit = true;
  }
  accepted_bytes_ += bytes;
  const float* p = frames.data();
  for (size_t left = static_cast<size_t>(bytes / 4); left > 0;) {
    const size_t n = std::min(left, (kBufferBytes - used_) / 4);
    unsigned char* out = buffer_ + used_;
    if constexpr (std::endian::native == std::endian::little) {
      std::memcpy(out, p, n * 4);
    } else {
      for (size_t i = 0; i < n; ++i) {
        const uint32_t bits = std::bit_cast<uint32_t>(p[i]);
        for (int b = 0; b < 4; ++b) out[4 * i + b] = static_cast<unsigned char>(bits >> (8 * b));
      }
    }
    used_ += n * 4;
    p += n;
    left -= n;
    // Flushing as soon as no further sample fits leaves room for at least one on the next pass, so
    // the loop advances.
    if (used_ + 4 > kBufferBytes) write_out();
    if (error_) return;
  }
  if (over_limit) fail("the recording reached the 4 GiB size limit of a WAV file");
}

void RecordingFile::write_out() {
  if (used_ == 0 || fd_ < 0) return;
  int errnum = 0;
  const size_t written = write_fully(fd_, buffer_, used_, errnum);
  // A failed write still counts the bytes that got out, perhaps ending inside a frame: with 20
  // stereo bytes written, sync() declares 16.
  data_bytes_ += written;
  used_ = 0;
  if (errnum != 0) fail(os_error_text(errnum));
}

void RecordingFile::sync() {
  if (fd_ < 0) return;
  if (!error_) write_out();
  // Only whole frames that reached the file are declared: a reader never sees a size that runs
  // past the end, whatever happens to this process afterwards.
  const uint64_t whole = data_bytes_ / block_ * block_;
  if (whole == described_bytes_) return;
  const auto header = wav::float32_header(sample_rate_, channels_, whole);
  int errnum = 0;
  // Writing at offset 0 with pwrite leaves the file position at the end, where the next samples
  // go.
  if (write_fully(fd_, header.data(), header.size(), errnum, 0) == header.size()) {
    described_bytes_ = whole;
  } else {
    fail(os_error_text(errnum));
  }
}

void RecordingFile::close() {
  if (fd_ < 0) return;
  sync();
  // A failure here is kept only if none came before it.
  if (::close(fd_) != 0) fail(os_error_text(errno));
  fd_ = -1;
}

}  // namespace vonel::live
