#include "audio/audio.hpp"

#include <bit>
#include <cstring>
#include <memory>

#include "audio/wav.hpp"
#include "error/error.hpp"

namespace vonel::audio {

namespace {

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

File open_wav(const std::filesystem::path& path, wav::Header& header) {
  return wav_step([&] {
    File f(wav::open_for_reading(path));
    header = wav::read_header(f.get());
    return f;
  });
}

using wav::load_le16;
using wav::load_le32;

// Applies `one` (the bytes of a sample -> its float) to n samples of `Width` bytes each. Runs of a
// fixed length, so that the compiler turns each run into vector instructions; the values are
// those of one sample at a time.
template <size_t Width, class One>
void convert_each(const unsigned char* p, size_t n, float* out, One one) {
  constexpr size_t kRun = 16;
  size_t i = 0;
  for (; i + kRun <= n; i += kRun) {
    float run[kRun];
    for (size_t j = 0; j < kRun; ++j) run[j] = one(p + Width * (i + j));
    std::memcpy(out + i, run, sizeof run);
  }
  for (; i < n; ++i) out[i] = one(p + Width * i);
}

// Converts n samples of the file's layout into floats; null where the file's bytes already are
// the floats (32-bit float on a little-endian host).
using Conversion = void (*)(const unsigned char* p, size_t n, float* out);

Conversion conversion_for(const wav::Header& h) {
  if (h.format == wav::SampleFormat::Float) {
    if constexpr (std::endian::native == std::endian::little) return nullptr;
    return [](const unsigned char* p, size_t n, float* out) {
      convert_each<4>(p, n, out, [](const unsigned char* q) { return std::bit_cast<float>(load_le32(q)); });
    };
  }
  switch (h.bits_per_sample) {
    case 16:
      return [](const unsigned char* p, size_t n, float* out) {
        const float k = std::bit_cast<float>(0x38000100u);  // nearest float to 1/32767
        convert_each<2>(p, n, out, [k](const unsigned char* q) { return static_cast<float>(static_cast<int16_t>(load_le16(q))) * k; });
      };
    case 24:
      if (h.bytes_per_sample == 4) {
        // In a 32-bit container the 24 significant bits are the upper three bytes.
        return [](const unsigned char* p, size_t n, float* out) {
          const float k = std::bit_cast<float>(0x34000000u);  // 2^-23
          convert_each<4>(p, n, out, [k](const unsigned char* q) {
            return static_cast<float>(static_cast<int32_t>(load_le32(q)) >> 8) * k;
          });
        };
      }
      return [](const unsigned char* p, size_t n, float* out) {
        const float k = std::bit_cast<float>(0x34000000u);  // 2^-23
        convert_each<3>(p, n, out, [k](const unsigned char* q) {
          const uint32_t u = static_cast<uint32_t>(q[0]) | (static_cast<uint32_t>(q[1]) << 8) |
                             (static_cast<uint32_t>(q[2]) << 16);
          return static_cast<float>(static_cast<int32_t>(u << 8) >> 8) * k;
        });
      };
    default:  // 32
      return [](const unsigned char* p, size_t n, float* out) {
        const float k = std::bit_cast<float>(0x30000000u);  // 2^-31
        convert_each<4>(p, n, out, [k](const unsigned char* q) {
          return static_cast<float>(static_cast<int32_t>(load_le32(q))) * k;
        });
      };
  }
}

constexpr size_t kBlockBytes = size_t{1} << 16;
// Reads straight into the samples need no cache-sized blocks: fewer, larger system calls.
constexpr size_t kDirectReadBytes = size_t{1} << 22;

AudioProbe probe_of(const wav::Header& h) {
  AudioProbe p;
  p.sample_rate = h.sample_rate;
  p.channels = h.channels;
  p.n_frames = h.n_samples() / h.channels;
  p.duration_seconds = static_cast<double>(p.n_frames) / static_cast<double>(h.sample_rate);
  p.decoded_bytes = static_cast<uint64_t>(h.channels) * p.n_frames * 4;
  return p;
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

namespace {

// The file opened and its header read, refused unless the decoder reads its encoding.
File open_decodable(const std::filesystem::path& path, wav::Header& h) {
  File f = open_wav(path, h);
  require_decodable(h);
  return f;
}

}  // namespace

Audio Audio::from_wav_path(const std::filesystem::path& path) {
  wav::Header h;
  File f = open_decodable(path, h);
  Audio a;
  a.sample_rate = h.sample_rate;
  a.channels = h.channels;
  const Conversion convert = conversion_for(h);
  const size_t width = h.bytes_per_sample, n_samples = h.n_samples();
  // Blocks small enough for the raw bytes and their floats to stay in cache while they are
  // converted, large enough to make few system calls.
  const size_t block = kBlockBytes / width;
  std::vector<unsigned char> raw(convert ? std::min(block, n_samples) * width : 0);
  wav_step([&] {
    // Sized only once the file is known to hold what its header declares: a short file claiming
    // gigabytes fails as a decode error, not as an allocation.
    wav::seek_data(f.get(), h);
    a.samples.resize(n_samples);  // left uninitialised: every sample is written below
    if (!convert) {
      // The file's bytes are the floats: read in place.
      constexpr size_t kReadFloats = kDirectReadBytes / sizeof(float);
      for (size_t at = 0; at < n_samples; at += kReadFloats)
        wav::read_samples(f.get(), a.samples.data() + at, std::min(kReadFloats, n_samples - at) * sizeof(float));
    } else {
      for (size_t at = 0; at < n_samples; at += block) {
        const size_t n = std::min(block, n_samples - at);
        wav::read_samples(f.get(), raw.data(), n * width);
        convert(raw.data(), n, a.samples.data() + at);
      }
    }
  });
  return a;
}

AudioProbe Audio::check_decodable(const std::filesystem::path& path) {
  wav::Header h;
  File f = open_decodable(path, h);
  wav_step([&] { wav::seek_data(f.get(), h); });
  return probe_of(h);
}

AudioProbe Audio::probe(const std::filesystem::path& path) {
  wav::Header h;
  open_wav(path, h);
  return probe_of(h);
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
  std::vector<float> out(s.size() / channels);
  mono_mixdown_into(s, channels, out);
  return out;
}

void mono_mixdown_into(std::span<const float> s, uint16_t channels, std::span<float> out) {
  VONEL_ASSERT(channels > 0 && out.size() == s.size() / channels);
  if (channels == 1) {
    if (!out.empty()) std::memcpy(out.data(), s.data(), out.size_bytes());
    return;
  }
  const float div = static_cast<float>(channels);
  for (size_t i = 0; i < out.size(); ++i) {
    float sum = -0.0f;
    const float* f = s.data() + i * channels;
    for (uint16_t c = 0; c < channels; ++c) sum += f[c];
    out[i] = sum / div;
  }
}

}  // namespace vonel::audio
