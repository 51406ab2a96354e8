// A short, seeded fuzz pass over the two readers that take files from anywhere: the WAV reader and
// the TextGrid parser. Mutated copies of well-formed files must either read or fail with the
// reader's own error; anything else (another exception, a crash, a sanitizer report) is a fault.
// The pass is bounded by a fixed number of cases, and a failure names its case and seed.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "audio/audio.hpp"
#include "base/folder.hpp"
#include "error/error.hpp"
#include "error/files.hpp"
#include "io/textgrid.hpp"

namespace fs = std::filesystem;
namespace tg = vonel::io::textgrid;
using vonel::EngineError;
using vonel::ErrorKind;

namespace {

// The form the exports write through: the destination's folder opened once, the document written
// at its entry (a folder that cannot be opened is EngineError::io, as for an export).
void write_at(const tg::TextGridFile& doc, const fs::path& path) {
  vonel::base::Entry place;
  vonel::files::check(vonel::base::open_entry(path, place));
  tg::write(doc, std::move(place));
}

constexpr uint32_t kSeed = 20261212;

void put(std::string& s, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) s.push_back(static_cast<char>(v >> (8 * i)));
}

// A RIFF/WAVE file: a fmt chunk (plain or extensible), an optional LIST chunk and the data.
std::string wav(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits, size_t frames,
                bool extensible, bool list) {
  const uint16_t block = static_cast<uint16_t>(channels * bits / 8);
  std::string fmt;
  put(fmt, extensible ? 0xFFFE : tag, 2);
  put(fmt, channels, 2);
  put(fmt, rate, 4);
  put(fmt, uint64_t{rate} * block, 4);
  put(fmt, block, 2);
  put(fmt, bits, 2);
  if (extensible) {
    put(fmt, 22, 2);
    put(fmt, bits, 2);
    put(fmt, 0, 4);
    put(fmt, tag, 2);
    const unsigned char tail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                    0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
    fmt.append(reinterpret_cast<const char*>(tail), sizeof tail);
  }
  std::string body = "WAVEfmt ";
  put(body, fmt.size(), 4);
  body += fmt;
  if (list) {
    body += "LIST";
    put(body, 5, 4);
    body += "INFOx";
    body.push_back('\0');  // pad byte of the odd chunk
  }
  body += "data";
  put(body, frames * block, 4);
  for (size_t i = 0; i < frames * block; ++i) body.push_back(static_cast<char>(i * 37));
  std::string out = "RIFF";
  put(out, body.size(), 4);
  return out + body;
}

// One random change: bytes flipped, a field set to an edge value, the file cut, a run repeated
// or removed.
std::string mutate(std::string s, std::mt19937& rng) {
  auto pick = [&](size_t n) { return n ? std::uniform_int_distribution<size_t>(0, n - 1)(rng) : 0; };
  const int n_changes = 1 + static_cast<int>(pick(3));
  for (int c = 0; c < n_changes && !s.empty(); ++c) {
    switch (pick(6)) {
      case 0:
        s[pick(s.size())] ^= static_cast<char>(1u << pick(8));
        break;
      case 1: {
        static const uint32_t edges[] = {0, 1, 0x7F, 0x80, 0xFF, 0x7FFF, 0x8000, 0xFFFF,
                                         0x7FFFFFFF, 0x80000000, 0xFFFFFFFE, 0xFFFFFFFF};
        const uint32_t v = edges[pick(std::size(edges))];
        const size_t at = pick(s.size());
        const int width = 1 << pick(3);
        for (int i = 0; i < width && at + i < s.size(); ++i) s[at + i] = static_cast<char>(v >> (8 * i));
        break;
      }
      case 2:
        s.resize(pick(s.size() + 1));
        break;
      case 3: {
        const size_t at = pick(s.size()), len = pick(std::min<size_t>(s.size() - at, 64) + 1);
        s.insert(at, s.substr(at, len));
        break;
      }
      case 4: {
        const size_t at = pick(s.size()), len = pick(std::min<size_t>(s.size() - at, 16) + 1);
        s.erase(at, len);
        break;
      }
      default:
        s.insert(pick(s.size() + 1), 1, static_cast<char>(pick(256)));
        break;
    }
  }
  return s;
}

class ReaderFuzz : public testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("vonel-fuzz-" + std::to_string(::getpid()));
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }
  fs::path dir;
};

}  // namespace

TEST_F(ReaderFuzz, MutatedWavFilesReadOrFailWithTheReadersError) {
  const std::vector<std::string> seeds = {
      wav(1, 1, 16000, 16, 40, false, false), wav(1, 2, 44100, 24, 20, false, true),
      wav(3, 1, 48000, 32, 16, true, false),  wav(1, 2, 8000, 32, 12, true, true),
      wav(3, 3, 22050, 32, 10, false, false),
  };
  const fs::path path = dir / "f.wav";
  std::mt19937 rng(kSeed);
  for (int i = 0; i < 3000; ++i) {
    const std::string bytes = mutate(seeds[static_cast<size_t>(i) % seeds.size()], rng);
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    SCOPED_TRACE("case " + std::to_string(i) + " of seed " + std::to_string(kSeed));
    try {
      const auto probe = vonel::audio::Audio::probe(path);
      EXPECT_GT(probe.sample_rate, 0u);
      EXPECT_TRUE(std::isfinite(probe.duration_seconds));
      const auto a = vonel::audio::Audio::from_wav_path(path);
      EXPECT_EQ(a.sample_rate, probe.sample_rate);
      EXPECT_EQ(a.n_frames(), probe.n_frames);
    } catch (const EngineError& e) {
      EXPECT_TRUE(e.kind() == ErrorKind::WavDecode || e.kind() == ErrorKind::UnsupportedFormat) << e.what();
    }
  }
}

TEST_F(ReaderFuzz, MutatedTextGridsParseOrFailWithTheParsersErrorAndWhatParsesWritesBack) {
  const std::string long_form =
      "File type = \"ooTextFile\"\nObject class = \"TextGrid\"\n\nxmin = 0\nxmax = 2.5\n"
      "tiers? <exists>\nsize = 2\nitem []:\n    item [1]:\n        class = \"IntervalTier\"\n"
      "        name = \"words\"\n        xmin = 0\n        xmax = 2.5\n        intervals: size = 2\n"
      "        intervals [1]:\n            xmin = 0\n            xmax = 1.25\n"
      "            text = \"say \"\"hi\"\"\"\n        intervals [2]:\n            xmin = 1.25\n"
      "            xmax = 2.5\n            text = \"\"\n    item [2]:\n        class = \"TextTier\"\n"
      "        name = \"tones\"\n        xmin = 0\n        xmax = 2.5\n        points: size = 1\n"
      "        points [1]:\n            number = 0.10000000000000001\n            mark = \"H*\"\n";
  const std::string short_form =
      "File type = \"ooTextFile\"\nObject class = \"TextGrid\"\n\n0\n1e3\n<exists>\n1\n"
      "\"TextTier\"\n\"p\"\n0\n1e3\n2\n-1e-5\n\"a\"\n999.5\n\"\xc3\xa9\"\n";
  const std::string tokens[] = {"1e400", "-1e999", "1e-400", "\"", "<exists>", "<absent>",
                                "[", "]", "18446744073709551616", "-", ".", "NaN", "\"TextTier\""};
  const fs::path out = dir / "back.TextGrid";
  std::mt19937 rng(kSeed);
  for (int i = 0; i < 20000; ++i) {
    std::string text = mutate(i % 2 ? short_form : long_form, rng);
    if (i % 3 == 0) {
      // A token of the kind that has caught readers before, somewhere in the text.
      const std::string& t = tokens[static_cast<size_t>(rng() % std::size(tokens))];
      text.insert(static_cast<size_t>(rng() % (text.size() + 1)), " " + t + " ");
    }
    SCOPED_TRACE("case " + std::to_string(i) + " of seed " + std::to_string(kSeed));
    tg::TextGridFile doc;
    try {
      doc = tg::parse(text);
    } catch (const EngineError& e) {
      EXPECT_EQ(e.kind(), ErrorKind::Corpus) << e.what();
      continue;
    }
    // What the parser accepts, the writer can write and the parser read again.
    write_at(doc, out);
    try {
      tg::read(out);
    } catch (const EngineError& e) {
      // Bytes that are not UTF-8 inside a label go out as they came in and fail the reader's
      // UTF-8 check; nothing else may.
      EXPECT_EQ(e.kind(), ErrorKind::Io) << e.what();
    }
  }
}
