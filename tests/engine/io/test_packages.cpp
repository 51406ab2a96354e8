// The piece length of a WAV split, and the package manifest read back from the text it is written
// as (the Python tests hold that text to json.dumps).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "error/error.hpp"
#include "io/annotator_package.hpp"
#include "io/wav_split.hpp"

using vonel::EngineError;
using vonel::ErrorKind;
namespace io = vonel::io;

namespace {

// The fields are filled by position in the table below: length asked for, sample rate, and the
// number of frames expected for one piece.
struct ChunkCase {
  double seconds;
  uint32_t rate;
  uint64_t frames;
};

class SplitChunkFrames : public ::testing::TestWithParam<ChunkCase> {};

TEST_P(SplitChunkFrames, FloorsRoundsAndSaturates) {
  const ChunkCase c = GetParam();
  EXPECT_EQ(io::split_chunk_frames(c.seconds, c.rate), c.frames) << c.seconds << " s at " << c.rate;
}

// A piece lasts at least 0.1 s: 0.01 s at 48000 gives 4800 frames, and zero, negative and NaN
// lengths get the same floor, 800 frames at 8000. A product too large for uint64_t saturates at
// UINT64_MAX, as converting it directly would be undefined.
INSTANTIATE_TEST_SUITE_P(
    Cases, SplitChunkFrames,
    ::testing::Values(ChunkCase{5.0, 16000, 80000}, ChunkCase{0.01, 48000, 4800}, ChunkCase{0.0, 48000, 4800},
                      ChunkCase{-1.0, 8000, 800}, ChunkCase{std::nan(""), 8000, 800},
                      ChunkCase{0.15, 10, 2},     // 1.5 frames: the half goes away from zero
                      ChunkCase{0.1, 4, 1},       // 0.4 frames rounds to none, and a piece holds one
                      ChunkCase{0.1, 1, 1},
                      ChunkCase{std::numeric_limits<double>::infinity(), 8000, UINT64_MAX},
                      ChunkCase{1e300, 44100, UINT64_MAX}));

TEST(ExportManifest, ReadsBackWhatIsWritten) {
  // The annotator holds a quote, a backslash, a control character, a line break and a non-ASCII
  // letter, so escaping and unescaping must agree for the name to come back equal.
  const io::ExportManifest m{std::string(io::kPackageFormat), "a\"n\\a\x01\n é", "Vowels", 14};
  const std::string text = io::export_manifest_text(m);
  EXPECT_EQ(text.front(), '{');
  EXPECT_EQ(text.back(), '}');
  const io::ExportManifest back = io::read_export_manifest(text);
  EXPECT_EQ(back.format, m.format);
  EXPECT_EQ(back.annotator, m.annotator);
  EXPECT_EQ(back.source_project, m.source_project);
  EXPECT_EQ(back.schema_version, 14);
}

TEST(ExportManifest, RefusalsNameTheMemberAndWhere) {
  try {
    io::read_export_manifest("{\n  \"format\": \"f\",\n  \"annotator\": \"a\",\n  \"format\": \"g\"\n}");
    FAIL() << "a repeated member was accepted";
  } catch (const EngineError& e) {
    EXPECT_EQ(e.kind(), ErrorKind::Corpus);
    EXPECT_EQ(e.text(), "bad manifest: duplicate field `format` at line 4 column 10");
  }
  try {
    io::read_export_manifest("[\"f\", \"a\", \"s\", 1, 2]");
    FAIL() << "five values were accepted";
  } catch (const EngineError& e) {
    // The manifest has four members, so five values are one too many. Searching backwards from
    // position 0 makes rfind a prefix test.
    EXPECT_EQ(e.text().rfind("bad manifest: invalid length 5, expected struct ExportManifest", 0), 0u)
        << e.what();
  }
}

}  // namespace
