// What Python cannot reach cheaply: the calibration's JSON text over the whole range of doubles,
// and the raw bundle-row insert with values at the edges of their widths.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "corpus/project.hpp"
#include "corpus_support.hpp"
#include "error/error.hpp"

using vonel::EngineError;
using vonel::ErrorKind;
using vonel::corpus::Calibration;
using vonel::corpus::Project;
namespace corpus = vonel::corpus;
namespace fs = std::filesystem;
using corpus_test::TempDir;

namespace {

// Compares doubles by representation. With == a lost minus sign on zero would go unnoticed,
// because 0.0 and -0.0 are equal; their bits differ.
uint64_t bits(double v) {
  uint64_t b;
  std::memcpy(&b, &v, sizeof b);
  return b;
}

// Cuts the first number out of the JSON text. The second value is fixed at 0.0 so that the tail is
// known: {"reference_spl_db":94.0,"reference_db_fs":0.0} gives "94.0". The checks are EXPECTs
// because an ASSERT cannot be used in a function that returns a value.
std::string spl_text(double v) {
  std::string json = corpus::calibration_json({v, 0.0});
  const std::string head = "{\"reference_spl_db\":";
  const std::string tail = ",\"reference_db_fs\":0.0}";
  EXPECT_EQ(json.substr(0, head.size()), head);
  EXPECT_EQ(json.substr(json.size() - tail.size()), tail);
  return json.substr(head.size(), json.size() - head.size() - tail.size());
}

}  // namespace

TEST(CalibrationJson, NumbersTakeTheShortestRoundTripForm) {
  // The cases sit on both sides of each switch of notation: 0.00001 is still decimal and 0.000001
  // becomes 1e-6; 1e15 is written out and 1e16 is not. Whole numbers in decimal form keep ".0",
  // while exponents have no plus sign.
  const std::pair<double, const char*> cases[] = {
      {94.0, "94.0"},
      {-20.5, "-20.5"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {0.1, "0.1"},
      {1.0 / 3.0, "0.3333333333333333"},
      {0.001234, "0.001234"},
      {0.0001, "0.0001"},
      {0.00001, "0.00001"},
      {0.000001, "1e-6"},
      {1e-7, "1e-7"},
      {1.5e-7, "1.5e-7"},
      {12340000000.0, "12340000000.0"},
      {1e15, "1000000000000000.0"},
      {9007199254740993.0, "9007199254740992.0"},  // rounds to 2^53 on the way in
      {1e16, "1e16"},
      {1.2345e17, "1.2345e17"},
      {1e21, "1e21"},
      {123456.789, "123456.789"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e308"},
      {std::numeric_limits<double>::denorm_min(), "5e-324"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(spl_text(value), text) << value;
}

TEST(CalibrationJson, EveryFiniteDoubleReadsBackToTheSameBits) {
  // The fixed seed makes each run test the same values, so a failure can be repeated.
  std::mt19937_64 rng(11);
  int checked = 0;
  while (checked < 20000) {
    const uint64_t b = rng();
    double v;
    std::memcpy(&v, &b, sizeof v);
    // Random bit patterns reach all magnitudes, subnormals included, but about one in 2048 is an
    // infinity or a NaN. Those are skipped without being counted.
    if (!std::isfinite(v)) continue;
    ++checked;
    // The shift leaves 53 bits, which a double holds exactly. Scaling by 2^-30 and subtracting
    // 4096 gives values from -4096 to about 8.4 million, so the second field gets ordinary
    // magnitudes of both signs.
    const double other = std::ldexp(static_cast<double>(rng() >> 11), -30) - 4096.0;
    auto back = corpus::parse_calibration(corpus::calibration_json({v, other}));
    ASSERT_TRUE(back.has_value()) << corpus::calibration_json({v, other});
    ASSERT_EQ(bits(back->reference_spl_db), b) << corpus::calibration_json({v, other});
    ASSERT_EQ(bits(back->reference_db_fs), bits(other));
  }
}

TEST(CalibrationJson, ValuesWithoutAJsonFormAreRefused) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // JSON has no notation for NaN or infinity. The cases place one in the first field, in the
  // second and in both, so checking a single field is not enough.
  for (Calibration c : {Calibration{nan, 0}, Calibration{0, inf}, Calibration{-inf, -inf}}) {
    try {
      corpus::calibration_json(c);
      // Reached only if the call returns normally.
      ADD_FAILURE() << "accepted " << c.reference_spl_db << " " << c.reference_db_fs;
    } catch (const EngineError& e) {
      EXPECT_EQ(e.kind(), ErrorKind::Corpus);
    }
  }
}

TEST(CalibrationJson, ToSplWorksInSinglePrecision) {
  const Calibration c{94.0, -20.0};
  EXPECT_EQ(c.spl_offset_db(), 114.0);
  // The sum is rounded to float: 114 - 3.3 gives 110.69999694824219, the float nearest to 110.7.
  // Adding in double precision would give a slightly different value.
  EXPECT_EQ(static_cast<double>(c.to_spl(-3.3f)), 110.69999694824219);
  // The offset itself is narrowed before the addition: 0.1 + 1e-9 as a float is just 0.1f.
  EXPECT_EQ(Calibration({0.1 + 1e-9, 0.0}).to_spl(0.0f), 0.1f);
}

TEST(BundleRows, InsertBundleRowStoresExactlyWhatItIsGiven) {
  TempDir dir;
  Project p = Project::create(dir / "p", "rows");
  const int64_t spk = p.add_speaker({"s", std::nullopt, std::nullopt, std::nullopt, std::nullopt});
  // 2^62 + 1 fits SQLite's signed 64-bit integer but not the 53-bit precision of a double, so a
  // detour through floating point would lose the final 1.
  const uint64_t big = (uint64_t{1} << 62) + 1;
  const int64_t a = p.insert_bundle_row("edge", "signals/original/none.wav", UINT32_MAX, UINT16_MAX, big,
                                        std::nullopt, spk, std::string("{}"));
  // An empty name, zero frames and a path outside the signals folder are all stored; this call
  // does not judge its values.
  const int64_t b = p.insert_bundle_row("", "elsewhere/x.wav", 1, 1, 0, std::nullopt, std::nullopt, std::nullopt);
  const corpus::Bundle row = p.bundle(a);
  EXPECT_EQ(row.name, "edge");
  EXPECT_EQ(row.audio_relative_path, "signals/original/none.wav");
  EXPECT_EQ(row.sample_rate, UINT32_MAX);
  EXPECT_EQ(row.channels, UINT16_MAX);
  EXPECT_EQ(row.n_frames, big);
  EXPECT_EQ(row.session_id, std::nullopt);
  EXPECT_EQ(row.speaker_id, spk);
  EXPECT_EQ(row.extra, "{}");
  EXPECT_FALSE(fs::exists(dir / "p" / "signals/original/none.wav"));  // no file is placed
  ASSERT_EQ(p.bundles().size(), 2u);
  EXPECT_EQ(p.bundles()[1].id, b);

  // The same relative path twice is refused by the database, as is a link to no row.
  auto error_text = [&](auto&& f) -> std::string {
    try {
      f();
    } catch (const EngineError& e) {
      EXPECT_EQ(e.kind(), ErrorKind::Sqlite);
      return e.text();
    }
    // Returned when nothing was thrown, so that the comparison with an expected message fails.
    return "no error";
  };
  EXPECT_EQ(error_text([&] { p.insert_bundle_row("dup", "elsewhere/x.wav", 1, 1, 0, {}, {}, {}); }),
            "UNIQUE constraint failed: bundle.audio_relative_path");
  // The sixth argument is the session id, and no session 5 exists.
  EXPECT_EQ(error_text([&] { p.insert_bundle_row("fk", "y.wav", 1, 1, 0, int64_t{5}, {}, {}); }),
            "FOREIGN KEY constraint failed");
  // An unknown id gives the database layer's own text and the Sqlite kind.
  EXPECT_EQ(error_text([&] { p.bundle(999); }), "Query returned no rows");
  // A value that does not fit its field, written by another program, is reported, not wrapped.
  p.conn().execute("UPDATE bundle SET channels = 70000 WHERE id = ?1", b);
  // Channels are read into 16 bits, where 70000 would wrap to 4464. The index counts from zero, so
  // 4 is the fifth column of the query.
  EXPECT_EQ(error_text([&] { p.bundle(b); }), "Integer 70000 out of range at index 4");
}
