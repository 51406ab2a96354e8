// The WAV writers and reader against each other, and the reader on hostile headers.
#include <gtest/gtest.h>

#include <bit>
#include <cstdio>
#include <cstring>
#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <random>

#include "audio/audio.hpp"
#include "audio/wav.hpp"
#include "error/error.hpp"

namespace fs = std::filesystem;
using vonel::audio::Audio;

namespace {
// Writes small files with the two writers, reads them back through Audio and compares the samples,
// then feeds the reader cut and altered copies of such files. Decoding reports failure by throwing
// EngineError, so the failure tests catch that type and let an exception of another type fail the
// test. All tests in a process share one folder named after its process id, so each test must use
// file names of its own.
fs::path temp_file(const char* name) {
  fs::path dir = fs::temp_directory_path() / ("vonel_wav_test_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  return dir / name;
}
std::string read_all(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), {}};
}
void write_all(const fs::path& p, const std::string& bytes) {
  std::ofstream f(p, std::ios::binary);
  f << bytes;
}
}  // namespace

TEST(Wav, Float32WriterRoundTripsBitForBit) {
  auto p = temp_file("f32.wav");
  std::vector<float> s = {0.0f, -0.0f, 1.5f, -2.25f, 1e-30f, 3.0f};
  vonel::wav::write_float32(p, s, 44100, 2);
  // The header takes 68 bytes and each float 4, so six samples make 68 + 24 = 92 bytes.
  EXPECT_EQ(fs::file_size(p), 68u + 4 * s.size());
  Audio a = Audio::from_wav_path(p);
  EXPECT_EQ(a.sample_rate, 44100u);
  EXPECT_EQ(a.channels, 2);
  ASSERT_EQ(a.samples.size(), s.size());
  // Compared as bytes because -0.0f == 0.0f holds: a lost sign would pass a comparison by value.
  EXPECT_EQ(0, std::memcmp(a.samples.data(), s.data(), s.size() * 4));
  // Each stereo frame becomes its mean: (1.5 - 2.25) / 2 = -0.375. In the last frame 1e-30 is too
  // small to change 3.0f, which gives exactly 1.5.
  EXPECT_EQ(a.mono_samples(), (std::vector<float>{0.0f, -0.375f, 1.5f}));
}

TEST(Wav, Pcm16WriterAndScaling) {
  auto p = temp_file("i16.wav");
  std::vector<int16_t> s = {32767, 0, -32768};
  vonel::wav::write_pcm16(p, s, 16000, 1);
  EXPECT_EQ(fs::file_size(p), 44u + 6);
  Audio a = Audio::from_wav_path(p);
  EXPECT_EQ(a.samples[0], 1.0f);
  EXPECT_EQ(a.samples[1], 0.0f);
  // 32767 maps to exactly 1.0, so -32768 has to land slightly below -1.0, at about -1.00003, and
  // must not be clamped. The factor is given by its bits to keep the comparison exact.
  EXPECT_EQ(a.samples[2], -32768.0f * std::bit_cast<float>(0x38000100u));
}

TEST(Wav, EveryTruncationFailsCleanly) {
  auto p = temp_file("trunc.wav");
  std::vector<int16_t> s(100, 1000);
  vonel::wav::write_pcm16(p, s, 8000, 2);
  const std::string whole = read_all(p);
  auto q = temp_file("trunc_cut.wav");
  // The file has 44 + 200 = 244 bytes, so n runs from 0, an empty file, to 243, where only the
  // last byte is missing. The whole file is left out because it decodes.
  for (size_t n = 0; n < whole.size(); ++n) {
    write_all(q, whole.substr(0, n));
    try {
      Audio::from_wav_path(q);
      ADD_FAILURE() << "decoded a file cut at " << n;
    } catch (const vonel::EngineError& e) {
      EXPECT_EQ(e.kind(), vonel::ErrorKind::WavDecode) << n;
    }
  }
}

TEST(Wav, RandomAndMutatedBytesNeverCrash) {
  auto p = temp_file("seed.wav");
  std::vector<int16_t> s(64, -5);
  vonel::wav::write_pcm16(p, s, 8000, 1);
  const std::string seed = read_all(p);
  auto q = temp_file("fuzz.wav");
  // The fixed seed repeats the same bytes on each run, so the iteration number in a failure
  // message is enough to find the case again.
  std::mt19937 rng(1234);
  for (int iter = 0; iter < 3000; ++iter) {
    std::string bytes = seed;
    int flips = 1 + static_cast<int>(rng() % 6);
    // Only the 44 header bytes are altered; the 128 sample bytes after them stay as written.
    for (int k = 0; k < flips; ++k) bytes[rng() % 44] = static_cast<char>(rng());
    // The remainder is smaller than the size, so this cuts at least one byte and may leave none.
    if (iter % 3 == 0) bytes.resize(rng() % bytes.size());
    write_all(q, bytes);
    // The header-only check refuses what decoding refuses, with the same error, and counts the
    // frames that decoding gives.
    std::string decoded, checked;
    // Each attempt ends as one string, either rate/channels/frames or the error text, so a single
    // comparison also catches one call accepting what the other refuses.
    try {
      Audio a = Audio::from_wav_path(q);
      // A header may claim any length, but the samples must be backed by bytes: the full 172-byte
      // file can give at most 86.
      EXPECT_LE(a.samples.size() * 2, bytes.size());
      decoded = std::to_string(a.sample_rate) + "/" + std::to_string(a.channels) + "/" + std::to_string(a.n_frames());
    } catch (const vonel::EngineError& e) {
      decoded = e.what();
    }
    try {
      const vonel::audio::AudioProbe c = Audio::check_decodable(q);
      checked = std::to_string(c.sample_rate) + "/" + std::to_string(c.channels) + "/" + std::to_string(c.n_frames);
    } catch (const vonel::EngineError& e) {
      checked = e.what();
    }
    EXPECT_EQ(checked, decoded) << iter;
    // The result of probe is not compared; it may succeed or throw EngineError, and nothing else.
    try {
      Audio::probe(q);
    } catch (const vonel::EngineError&) {
    }
  }
}
