// Our RIFF/WAVE codec. The reader's failures carry fixed texts (see the .cpp); callers wrap them
// as EngineError::wav_decode. The writers produce 16-bit PCM and 32-bit float (extensible) files.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace vonel::wav {

// The file's little-endian fields and samples, read on any host (one load where the host is
// little-endian, which the sample conversions rely on to vectorise).
inline uint16_t load_le16(const unsigned char* p) {
  uint16_t u;
  std::memcpy(&u, p, 2);
  if constexpr (std::endian::native == std::endian::big) u = static_cast<uint16_t>((u >> 8) | (u << 8));
  return u;
}
inline uint32_t load_le32(const unsigned char* p) {
  uint32_t u;
  std::memcpy(&u, p, 4);
  if constexpr (std::endian::native == std::endian::big)
    u = (u >> 24) | ((u >> 8) & 0xFF00u) | ((u << 8) & 0xFF0000u) | (u << 24);
  return u;
}

enum class SampleFormat { Int, Float };

struct Header {
  SampleFormat format = SampleFormat::Int;
  uint16_t channels = 0;
  uint32_t sample_rate = 0;
  uint16_t bits_per_sample = 0;   // significant bits
  uint16_t bytes_per_sample = 0;  // container width
  uint32_t data_bytes = 0;        // declared length of the data chunk
  uint64_t data_offset = 0;       // file offset of the first sample byte
  uint32_t n_samples() const { return bytes_per_sample ? data_bytes / bytes_per_sample : 0; }
};

// Thrown by the reader and the writers with the codec's own text (no prefix).
struct WavError {
  std::string text;
};

// Reads and validates the header of an open file; leaves the file positioned anywhere.
Header read_header(std::FILE* f);

// Checks that the file holds the whole data chunk that the header declares and positions the file
// at its first byte. Fails with "Failed to read enough bytes." when the file is shorter, so that a
// caller never sizes a buffer for data that is not there; what passes here is read in full by
// read_samples unless the file changes or the device fails meanwhile.
void seek_data(std::FILE* f, const Header& header);

// Reads the next `n_bytes` of the data chunk into `out`: "Failed to read enough bytes." when the
// file ends first, the system's text on a read error.
void read_samples(std::FILE* f, void* out, size_t n_bytes);

// Opens a file for reading, failing with the system's text.
std::FILE* open_for_reading(const std::filesystem::path& path);

// Writes whole files. 16-bit PCM (plain WAVEFORMAT, 44-byte header) takes samples in [-1, 1]
// scaled by 32767 with rounding and clipping; the float writer uses the extensible layout with
// the IEEE-float sub-format (68-byte header).
void write_pcm16(const std::filesystem::path& path, std::span<const int16_t> interleaved,
                 uint32_t sample_rate, uint16_t channels);
void write_float32(const std::filesystem::path& path, std::span<const float> interleaved,
                   uint32_t sample_rate, uint16_t channels);

// The 68-byte header of a 32-bit float extensible file (IEEE-float sub-format, channel mask 0)
// whose data chunk holds `data_bytes`; the size fields saturate at their 32-bit limit.
std::array<unsigned char, 68> float32_header(uint32_t sample_rate, uint16_t channels,
                                             uint64_t data_bytes);

// Streams samples that are already in the file's byte layout (little-endian, bits / 8 bytes each)
// into a new WAV file: 16-, 24- or 32-bit integer PCM with the plain 44-byte header, or 32-bit
// float with the extensible 68-byte one. finish() writes the final sizes and closes the file; a
// writer dropped before that closes the file as it is.
class SampleWriter {
 public:
  SampleWriter(const std::filesystem::path& path, SampleFormat format, uint16_t bits_per_sample,
               uint32_t sample_rate, uint16_t channels);
  ~SampleWriter();
  SampleWriter(const SampleWriter&) = delete;
  SampleWriter& operator=(const SampleWriter&) = delete;
  void write(const unsigned char* bytes, size_t n_bytes);
  void finish();
  uint64_t samples_written() const { return bytes_written_ / (bits_ / 8); }

 private:
  void write_header();

  std::FILE* f_ = nullptr;
  SampleFormat format_;
  uint16_t bits_;
  uint32_t sample_rate_;
  uint16_t channels_;
  uint64_t bytes_written_ = 0;
};

// Streams 32-bit float samples into an extensible WAV file, patching the sizes on finalize().
class Float32Writer {
 public:
  Float32Writer(const std::filesystem::path& path, uint32_t sample_rate, uint16_t channels);
  void write(std::span<const float> interleaved);
  void finalize();
  uint64_t samples_written() const { return out_.samples_written(); }

 private:
  SampleWriter out_;
  uint16_t channels_;
};

}  // namespace vonel::wav
