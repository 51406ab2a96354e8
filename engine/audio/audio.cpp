#include "audio/audio.hpp"

#include <bit>
#include <cstring>
#include <memory>
#if defined(__linux__)
#include <sys/mman.h>
#endif

#include "audio/wav.hpp"
#include "error/error.hpp"

namespace vonel::audio {

namespace {

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

File open_wav(const std::filesystem::path& path, wav::Header& header) {
  try {
    File f(wav::open_for_reading(path));
    header = wav::read_header(f.get());
    return f;
  } catch (const wav::WavError& e) {
    throw EngineError::wav_decode(e.text);
  }
}

// Platform layer: ask for transparent huge pages on a large, freshly reserved buffer, which
// saves most of the page faults of filling it (NumPy does the same for its large arrays).
void advise_large_buffer(void* p, size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  constexpr uintptr_t kHuge = uintptr_t{1} << 21;
  if (bytes < 4 * kHuge) return;
  uintptr_t begin = (reinterpret_cast<uintptr_t>(p) + kHuge - 1) & ~(kHuge - 1);
  uintptr_t end = (reinterpret_cast<uintptr_t>(p) + bytes) & ~(kHuge - 1);
  if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
  (void)p;
  (void)bytes;
#endif
}

const char* format_name(wav::SampleFormat f) { return f == wav::SampleFormat::Int ? "Int" : "Float"; }

}  // namespace

void require_decodable(const wav::Header& h) {
  const bool int_fmt = h.format == wav::SampleFormat::Int;
  const uint16_t bits = h.bits_per_sample, width = h.bytes_per_sample;
  const bool supported = int_fmt ? (bits == 16 || bits == 24 || bits == 32) : bits == 32;
  if (!supported || (int_fmt && width * 8 != bits && !(bits == 24 && width == 4))) {
    throw EngineError::unsupported_format(std::string(format_name(h.format)) + " " +
                                          std::to_string(bits) + "-bit");
  }
}

Audio Audio::from_wav_path(const std::filesystem::path& path) {
  wav::Header h;
  File f = open_wav(path, h);
  require_decodable(h);
  const bool int_fmt = h.format == wav::SampleFormat::Int;
  const uint16_t bits = h.bits_per_sample, width = h.bytes_per_sample;
  Audio a;
  a.sample_rate = h.sample_rate;
  a.channels = h.channels;
  auto convert = [&](const unsigned char* p, size_t n_bytes) {
    // Sized on the first piece, once read_data has checked that the file holds what its header
    // declares: a short file claiming gigabytes must fail as a decode error, not an allocation.
    if (a.samples.capacity() == 0) {
      a.samples.reserve(h.n_samples());
      advise_large_buffer(a.samples.data(), a.samples.capacity() * sizeof(float));
    }
    const size_t n = n_bytes / width;
    const size_t start = a.samples.size();
    a.samples.resize(start + n);
    float* out = a.samples.data() + start;
    if (!int_fmt) {
      for (size_t i = 0; i < n; ++i) {
        uint32_t u = static_cast<uint32_t>(p[4 * i]) | (static_cast<uint32_t>(p[4 * i + 1]) << 8) |
                     (static_cast<uint32_t>(p[4 * i + 2]) << 16) |
                     (static_cast<uint32_t>(p[4 * i + 3]) << 24);
        out[i] = std::bit_cast<float>(u);
      }
    } else if (bits == 16) {
      const float k = std::bit_cast<float>(0x38000100u);  // nearest float to 1/32767
      if constexpr (std::endian::native == std::endian::little) {
        for (size_t i = 0; i < n; ++i) {
          int16_t v;
          std::memcpy(&v, p + 2 * i, 2);
          out[i] = static_cast<float>(v) * k;
        }
      } else {
        for (size_t i = 0; i < n; ++i) {
          int16_t v = static_cast<int16_t>(static_cast<uint16_t>(p[2 * i] | (p[2 * i + 1] << 8)));
          out[i] = static_cast<float>(v) * k;
        }
      }
    } else if (bits == 24) {
      const float k = std::bit_cast<float>(0x34000000u);  // 2^-23
      // In a 32-bit container the 24 significant bits are the upper three bytes.
      const size_t off = width == 4 ? 1 : 0;
      for (size_t i = 0; i < n; ++i) {
        const unsigned char* q = p + width * i + off;
        uint32_t u = static_cast<uint32_t>(q[0]) | (static_cast<uint32_t>(q[1]) << 8) |
                     (static_cast<uint32_t>(q[2]) << 16);
        out[i] = static_cast<float>(static_cast<int32_t>(u << 8) >> 8) * k;
      }
    } else {
      const float k = std::bit_cast<float>(0x30000000u);  // 2^-31
      for (size_t i = 0; i < n; ++i) {
        uint32_t u = static_cast<uint32_t>(p[4 * i]) | (static_cast<uint32_t>(p[4 * i + 1]) << 8) |
                     (static_cast<uint32_t>(p[4 * i + 2]) << 16) |
                     (static_cast<uint32_t>(p[4 * i + 3]) << 24);
        out[i] = static_cast<float>(static_cast<int32_t>(u)) * k;
      }
    }
  };
  try {
    wav::read_data(f.get(), h, convert);
  } catch (const wav::WavError& e) {
    throw EngineError::wav_decode(e.text);
  }
  return a;
}

AudioProbe Audio::probe(const std::filesystem::path& path) {
  wav::Header h;
  File f = open_wav(path, h);
  AudioProbe p;
  p.sample_rate = h.sample_rate;
  p.channels = h.channels;
  p.n_frames = h.n_samples() / h.channels;
  p.duration_seconds = static_cast<double>(p.n_frames) / static_cast<double>(h.sample_rate);
  p.decoded_bytes = static_cast<uint64_t>(h.channels) * p.n_frames * 4;
  return p;
}

std::vector<float> Audio::mono_samples() const { return mono_mixdown(samples, channels); }

std::span<const float> Audio::mono_view(std::vector<float>& storage) const {
  if (channels == 1) return samples;
  storage = mono_samples();
  return storage;
}

std::vector<float> mono_mixdown(std::span<const float> s, uint16_t channels) {
  VONEL_ASSERT(channels > 0);
  if (channels == 1) return {s.begin(), s.end()};
  const size_t frames = s.size() / channels;
  const float div = static_cast<float>(channels);
  std::vector<float> out(frames);
  for (size_t i = 0; i < frames; ++i) {
    float sum = -0.0f;
    const float* f = s.data() + i * channels;
    for (uint16_t c = 0; c < channels; ++c) sum += f[c];
    out[i] = sum / div;
  }
  return out;
}

}  // namespace vonel::audio
