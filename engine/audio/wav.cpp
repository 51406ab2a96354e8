/*
 * Parses and writes RIFF/WAVE files over C stdio, throwing WavError on failure. A reader calls
 * read_header, which walks the chunks and fills a Header through read_fmt, then seek_data, which
 * compares the declared data with the file's size, then read_samples. Writers put a header before
 * the samples: write_pcm16 knows its sizes beforehand, while SampleWriter, which also serves
 * Float32Writer, starts with a header for zero bytes, counts what it writes and rewrites the
 * header in finish().
 */
#include "audio/wav.hpp"

#include <cerrno>
#include <cstring>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/file.hpp"
#include "error/error.hpp"

namespace vonel::wav {

namespace {

constexpr uint16_t kFormatPcm = 1;
constexpr uint16_t kFormatFloat = 3;
constexpr uint16_t kFormatExtensible = 0xFFFE;
// The KSDATAFORMAT_SUBTYPE GUIDs share these 14 trailing bytes; the first two name the format.
constexpr unsigned char kGuidTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                         0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

[[noreturn]] void ill_formed(const char* what) {
  throw WavError{std::string("Ill-formed WAVE file: ") + what};
}
[[noreturn]] void too_short() { ill_formed("Failed to read enough bytes."); }
[[noreturn]] void os_error(int errnum) {
  throw WavError{os_error_text(errnum)};
}

// fread gives a short count both at the end of the file and on a read error, so ferror picks the
// text; EIO stands in where errno is 0.
void read_exact(std::FILE* f, void* buf, size_t n) {
  if (std::fread(buf, 1, n, f) != n) {
    if (std::ferror(f)) os_error(errno ? errno : EIO);
    too_short();
  }
}
void skip(std::FILE* f, uint64_t n) {
  // Seek past an ignored chunk; a chunk that runs past the end is found by the next read.
  if (n > static_cast<uint64_t>(INT64_MAX) || fseeko(f, static_cast<off_t>(n), SEEK_CUR) != 0)
    too_short();
}

// Consumes the whole fmt chunk and fills the format fields of h, leaving data_bytes and
// data_offset to read_header.
void read_fmt(std::FILE* f, uint32_t len, Header& h) {
  if (len < 16) ill_formed("invalid fmt chunk size");
  // len comes from the file and must fit the fixed buffer below.
  if (len > 4096) ill_formed("unexpected fmt chunk size");
  unsigned char b[4096];
  read_exact(f, b, len);
  // RIFF pads an odd chunk with one byte that its length does not count.
  if (len % 2) skip(f, 1);
  uint16_t tag = load_le16(b);
  h.channels = load_le16(b + 2);
  h.sample_rate = load_le32(b + 4);
  uint16_t block_align = load_le16(b + 12);
  uint16_t bits = load_le16(b + 14);
  if (h.channels == 0) ill_formed("file contains zero channels");
  // Every duration and frame time divides by the rate.
  if (h.sample_rate == 0) ill_formed("sample rate is 0");
  if (block_align == 0 || block_align % h.channels != 0) ill_formed("inconsistent fmt chunk");
  // The container width comes from the frame size, not from bits: stereo with block_align 8 and 24
  // bits gives 4 bytes, a 24-bit sample in a 32-bit container. It is at least 1 here, so
  // read_header can divide by it.
  h.bytes_per_sample = static_cast<uint16_t>(block_align / h.channels);
  if (bits == 0) ill_formed("bits per sample is 0");
  if (bits > h.bytes_per_sample * 8) ill_formed("sample bits exceeds size of sample");

  uint16_t sub = tag;
  switch (tag) {
    case kFormatPcm:
    case kFormatFloat:
      // Bytes 16 and 17 hold the size of the extension: it must be 0, except that a 20-byte chunk
      // may declare its 2 extra bytes.
      if (len == 18 || len == 20) {
        if (load_le16(b + 16) != 0 && !(len == 20 && load_le16(b + 16) == 2))
          ill_formed("unexpected WAVEFORMATEX size");
      } else if (len != 16 && len != 40) {
        ill_formed("unexpected fmt chunk size");
      }
      h.bits_per_sample = bits;
      break;
    case kFormatExtensible: {
      // 40 is the 16 common bytes, the 2-byte extension size and the 22-byte extension, so the
      // reads up to b + 40 stay within what was read.
      if (len < 40) ill_formed("unexpected fmt chunk size");
      if (load_le16(b + 16) < 22) ill_formed("unexpected WAVEFORMATEXTENSIBLE size");
      uint16_t valid_bits = load_le16(b + 18);
      if (std::memcmp(b + 26, kGuidTail, sizeof kGuidTail) != 0)
        throw WavError{"The wave format of the file is not supported."};
      // The GUID starts at byte 24; with its tail matched, its first two bytes are a format tag
      // like the plain one.
      sub = load_le16(b + 24);
      if (valid_bits == 0) valid_bits = bits;
      if (valid_bits > bits) ill_formed("sample bits exceeds size of sample");
      h.bits_per_sample = valid_bits;
      break;
    }
    default:
      throw WavError{"The wave format of the file is not supported."};
  }
  if (sub == kFormatPcm) {
    h.format = SampleFormat::Int;
    // 24 valid bits in a 32-bit container pass, 20 valid bits do not.
    if (h.bits_per_sample % 8 != 0) ill_formed("bits per sample is not a multiple of 8");
  } else if (sub == kFormatFloat) {
    h.format = SampleFormat::Float;
    if (h.bits_per_sample != 32) ill_formed("bits per sample is not 32");
  } else {
    throw WavError{"The wave format of the file is not supported."};
  }
}

// Low byte first whatever the host's order, matching load_le16.
void put16(unsigned char* p, uint16_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
}
void put32(unsigned char* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

std::FILE* open_for_writing(const std::filesystem::path& path) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) os_error(errno);
  return f;
}

void write_all(std::FILE* f, const void* p, size_t n) {
  if (std::fwrite(p, 1, n, f) != n) os_error(errno ? errno : EIO);
}

// The RIFF header and the first 16 bytes of a fmt chunk of `fmt_len` bytes (h[0..36)).
void riff_and_fmt(unsigned char* h, uint64_t riff_len, uint32_t fmt_len, uint16_t tag,
                  uint16_t channels, uint32_t rate, uint16_t bytes_per_sample) {
  std::memcpy(h, "RIFF", 4);
  put32(h + 4, static_cast<uint32_t>(riff_len));
  std::memcpy(h + 8, "WAVEfmt ", 8);
  put32(h + 16, fmt_len);
  put16(h + 20, tag);
  put16(h + 22, channels);
  put32(h + 24, rate);
  put32(h + 28, rate * bytes_per_sample * channels);
  // Bytes per frame, which read_fmt divides by the channel count again: 2 bytes in stereo give 4.
  put16(h + 32, static_cast<uint16_t>(bytes_per_sample * channels));
  put16(h + 34, static_cast<uint16_t>(8 * bytes_per_sample));
}

}  // namespace

std::array<unsigned char, 68> float32_header(uint32_t rate, uint16_t channels, uint64_t data_bytes) {
  std::array<unsigned char, 68> header{};
  unsigned char* h = header.data();
  // The RIFF size leaves out its own tag and size field, 8 of the 68 bytes: 400 data bytes give
  // 460.
  riff_and_fmt(h, std::min<uint64_t>(60 + data_bytes, UINT32_MAX), 40, kFormatExtensible, channels,
               rate, 4);
  put16(h + 36, 22);
  put16(h + 38, 32);
  put32(h + 40, 0);  // channel mask: unspecified
  put16(h + 44, kFormatFloat);
  std::memcpy(h + 46, kGuidTail, sizeof kGuidTail);
  std::memcpy(h + 60, "data", 4);
  put32(h + 64, static_cast<uint32_t>(std::min<uint64_t>(data_bytes, UINT32_MAX)));
  return header;
}

std::FILE* open_for_reading(const std::filesystem::path& path) {
  // Only a regular file: a FIFO or a device is refused at once, never waited on nor read without end.
  int fd = -1;
  struct stat st {};
  if (const std::error_code ec = base::open_regular_file(path, fd, st)) {
    // A FIFO, device or socket is named with its path and kind; a missing file or a directory
    // takes the system's text instead.
    if (base::is_refused_file(ec)) throw WavError{fmt::format("{} is {}", path.string(), ec.message())};
    os_error(ec.value());
  }
  std::FILE* f = ::fdopen(fd, "rb");
  if (!f) {
    // Saved first, since close may overwrite errno. The descriptor is still ours to close because
    // fdopen takes it over only on success.
    const int err = errno;
    ::close(fd);
    os_error(err);
  }
  return f;
}

Header read_header(std::FILE* f) {
  unsigned char b[12] = {};  // a file shorter than the tag is compared against zeros, not garbage
  if (std::fread(b, 1, 12, f) != 12) {
    if (std::ferror(f)) os_error(errno ? errno : EIO);
    // An empty file therefore reports the missing tag, and one cut off after "RIFF" reports too
    // few bytes.
    if (std::memcmp(b, "RIFF", 4) != 0) ill_formed("no RIFF tag found");
    too_short();
  }
  if (std::memcmp(b, "RIFF", 4) != 0) ill_formed("no RIFF tag found");
  if (std::memcmp(b + 8, "WAVE", 4) != 0) ill_formed("no WAVE tag found");
  Header h;
  bool have_fmt = false;
  // Ends only by returning at the data chunk or by throwing: a file without one runs into its end
  // in read_exact. Chunks after the data are not looked at.
  for (;;) {
    unsigned char c[8];
    read_exact(f, c, 8);
    uint32_t len = load_le32(c + 4);
    if (std::memcmp(c, "fmt ", 4) == 0) {
      if (have_fmt) ill_formed("inconsistent fmt chunk");
      read_fmt(f, len, h);
      have_fmt = true;
    } else if (std::memcmp(c, "data", 4) == 0) {
      if (!have_fmt) ill_formed("missing fmt chunk");
      // Whole samples only; a trailing partial frame is tolerated (it is not a frame).
      if (len % h.bytes_per_sample != 0) ill_formed("data chunk length is not a multiple of sample size");
      h.data_bytes = len;
      // The chunk's tag and length are consumed, so the position is that of the first sample byte.
      off_t pos = ftello(f);
      if (pos < 0) ill_formed("invalid data chunk length");
      h.data_offset = static_cast<uint64_t>(pos);
      return h;
    } else {
      // Widened before the padding is added, so that a length of 0xFFFFFFFF does not wrap to 0.
      skip(f, static_cast<uint64_t>(len) + (len % 2));
    }
  }
}

void seek_data(std::FILE* f, const Header& h) {
  if (fseeko(f, static_cast<off_t>(h.data_offset), SEEK_SET) != 0) too_short();
  struct stat st;
  // Seeking past the end succeeds, so the size has to be compared: 1000 bytes declared at offset
  // 44 of a 544-byte file leave 500 available and throw.
  if (fstat(fileno(f), &st) == 0 && S_ISREG(st.st_mode)) {
    uint64_t available = static_cast<uint64_t>(st.st_size) > h.data_offset
                             ? static_cast<uint64_t>(st.st_size) - h.data_offset
                             : 0;
    if (available < h.data_bytes) too_short();
  }
}

// Reads on from the current position, so seek_data comes first and successive calls take
// successive pieces.
void read_samples(std::FILE* f, void* out, size_t n_bytes) { read_exact(f, out, n_bytes); }

// Stores the 16-bit values as given, without scaling, after converting them all to little-endian
// bytes in a second buffer.
void write_pcm16(const std::filesystem::path& path, std::span<const int16_t> s, uint32_t rate,
                 uint16_t channels) {
  // Checked before the file is opened, because opening truncates whatever is there.
  if (channels == 0 || s.size() % channels != 0)
    throw WavError{"The number of samples written is not a multiple of the number of channels."};
  uint64_t data_bytes = s.size() * 2ull;
  unsigned char h[44];
  riff_and_fmt(h, 36 + data_bytes, 16, kFormatPcm, channels, rate, 2);
  std::memcpy(h + 36, "data", 4);
  put32(h + 40, static_cast<uint32_t>(data_bytes));
  std::FILE* f = open_for_writing(path);
  try {
    write_all(f, h, sizeof h);
    std::vector<unsigned char> buf(data_bytes);
    for (size_t i = 0; i < s.size(); ++i) put16(buf.data() + 2 * i, static_cast<uint16_t>(s[i]));
    write_all(f, buf.data(), buf.size());
  } catch (...) {
    std::fclose(f);
    throw;
  }
  // fclose flushes what stdio still holds, so a full disk may show only here.
  if (std::fclose(f) != 0) os_error(errno);
}

void write_float32(const std::filesystem::path& path, std::span<const float> s, uint32_t rate,
                   uint16_t channels) {
  Float32Writer w(path, rate, channels);
  w.write(s);
  w.finalize();
}

SampleWriter::SampleWriter(const std::filesystem::path& path, SampleFormat format, uint16_t bits,
                           uint32_t rate, uint16_t channels)
    : format_(format), bits_(bits), sample_rate_(rate), channels_(channels) {
  // Also keeps bits_ / 8 from being 0, which samples_written() divides by.
  const bool known = format == SampleFormat::Float ? bits == 32 : (bits == 16 || bits == 24 || bits == 32);
  if (!known) throw WavError{"Unsupported sample format for the WAV writer."};
  if (channels == 0)
    throw WavError{"The number of samples written is not a multiple of the number of channels."};
  f_ = open_for_writing(path);
  // Reserves the header's 44 or 68 bytes, so the samples land at their final offset.
  write_header();
}

// finish() clears f_, so this closes only an unfinished file, whose header still declares zero
// data bytes.
SampleWriter::~SampleWriter() {
  if (f_) std::fclose(f_);
}

// Writes at the current position with the sizes counted so far. Its length depends on the format
// alone, so a rewrite covers exactly the first header.
void SampleWriter::write_header() {
  if (format_ == SampleFormat::Float) {
    const auto h = float32_header(sample_rate_, channels_, bytes_written_);
    write_all(f_, h.data(), h.size());
    return;
  }
  unsigned char h[44];
  riff_and_fmt(h, std::min<uint64_t>(36 + bytes_written_, UINT32_MAX), 16, kFormatPcm, channels_, sample_rate_,
               static_cast<uint16_t>(bits_ / 8));
  std::memcpy(h + 36, "data", 4);
  put32(h + 40, static_cast<uint32_t>(std::min<uint64_t>(bytes_written_, UINT32_MAX)));
  write_all(f_, h, sizeof h);
}

void SampleWriter::write(const unsigned char* bytes, size_t n_bytes) {
  write_all(f_, bytes, n_bytes);
  // Counted only once write_all has succeeded. finish() leaves f_ null, so no write may follow it.
  bytes_written_ += n_bytes;
}

// A second call does nothing. On each path f_ is cleared before fclose, even one that fails, or
// the destructor would close the stream again.
void SampleWriter::finish() {
  if (!f_) return;
  std::FILE* f = f_;
  if (fseeko(f, 0, SEEK_SET) != 0) {
    int e = errno;
    f_ = nullptr;
    std::fclose(f);
    os_error(e);
  }
  try {
    write_header();
  } catch (...) {
    f_ = nullptr;
    std::fclose(f);
    throw;
  }
  f_ = nullptr;
  if (std::fclose(f) != 0) os_error(errno);
}

Float32Writer::Float32Writer(const std::filesystem::path& path, uint32_t rate, uint16_t channels)
    : out_(path, SampleFormat::Float, 32, rate, channels), channels_(channels) {}

void Float32Writer::write(std::span<const float> s) {
  static_assert(sizeof(float) == 4);
  std::vector<unsigned char> buf(s.size() * 4);
  for (size_t i = 0; i < s.size(); ++i) {
    uint32_t bits;
    // Copies the bit pattern, so -0.0 and NaN payloads survive; 1.0f is stored as 00 00 80 3F.
    std::memcpy(&bits, &s[i], 4);
    put32(buf.data() + 4 * i, bits);
  }
  out_.write(buf.data(), buf.size());
}

void Float32Writer::finalize() {
  // Judges the total, so a single write may end in mid-frame. Zero channels were already refused
  // when out_ was constructed. A throw here leaves the file open and its header sizes at zero.
  if (out_.samples_written() % channels_ != 0)
    throw WavError{"The number of samples written is not a multiple of the number of channels."};
  out_.finish();
}

}  // namespace vonel::wav
