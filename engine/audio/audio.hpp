// Decoded audio: interleaved 32-bit float samples with a sample rate and a channel count.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

#include "audio/wav.hpp"
#include "base/large_buffer.hpp"
#include "error/error.hpp"

namespace vonel::audio {

// Runs a step of the WAV codec, its failure becoming the caller's WavDecode with the codec's text.
template <class F>
auto wav_step(F&& step) {
  try {
    return step();
  } catch (const wav::WavError& e) {
    throw EngineError::wav_decode(e.text);
  }
}

// Refuses (UnsupportedFormat "Int 8-bit", "Float 64-bit" ...) an encoding that the decoder does
// not read: integer samples of 16, 24 or 32 bits in a container of their own width (24 bits also
// in 32), 32-bit float.
void require_decodable(const wav::Header& header);

// A WAV file's summary, read from its header alone.
struct AudioProbe {
  uint32_t sample_rate = 0;
  uint16_t channels = 0;
  uint64_t n_frames = 0;
  double duration_seconds = 0;
  uint64_t decoded_bytes = 0;
};

// Sample storage that decoding fills without zeroing it first (huge pages where it is large):
// `Samples(n)` and `resize(n)` leave the new values unset, for the caller to write every one.
using Samples = std::vector<float, base::LargeBufferAllocator<float>>;

struct Audio {
  Samples samples;  // interleaved, frame by frame
  uint32_t sample_rate = 0;
  uint16_t channels = 0;

  // Decodes a whole WAV file (16/24/32-bit integer, 32-bit float). Throws WavDecode for a file
  // that cannot be read or parsed, UnsupportedFormat for any other encoding.
  static Audio from_wav_path(const std::filesystem::path& path);
  // Reads the header only.
  static AudioProbe probe(const std::filesystem::path& path);
  // The summary of a file that from_wav_path would decode, without decoding it: refuses exactly
  // the files that from_wav_path refuses, with the same errors (the header, the encoding, a data
  // chunk longer than the file), short of a file that changes or a device that fails while it is
  // read. Its frame count is that of the decoded audio.
  static AudioProbe check_decodable(const std::filesystem::path& path);

  uint64_t n_frames() const { return channels ? samples.size() / channels : 0; }
  double duration_seconds() const {
    return static_cast<double>(n_frames()) / static_cast<double>(sample_rate);
  }
  // One value per whole frame: the channel samples added in order from -0.0, divided by the
  // channel count.
  std::vector<float> mono_samples() const;
  // The same mixdown without a copy where none is needed: a single channel is its own mixdown
  // (each value divided by 1, bit for bit) and is read in place; other audio is mixed into
  // `storage`, which the returned view then refers to.
  std::span<const float> mono_view(std::vector<float>& storage) const;
};

// The mixdown rule on any interleaved buffer (channels >= 1); a trailing partial frame is dropped.
std::vector<float> mono_mixdown(std::span<const float> interleaved, uint16_t channels);
// The same into `out`, which holds one value per whole frame.
void mono_mixdown_into(std::span<const float> interleaved, uint16_t channels, std::span<float> out);

}  // namespace vonel::audio
