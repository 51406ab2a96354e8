// The shared helpers of engine/base: number texts, UTF-8, whole-file writes and path containment.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>

#include "base/digest.hpp"
#include "base/file.hpp"
#include "base/number_text.hpp"
#include "base/numeric.hpp"
#include "base/path.hpp"
#include "base/utf8.hpp"

namespace base = vonel::base;
namespace fs = std::filesystem;

namespace {

struct NumberCase {
  double value;
  const char* json;
  const char* debug;
};

TEST(Digest, Sha256OfKnownTexts) {
  EXPECT_EQ(base::sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(base::sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(base::sha256_hex(std::string("a\0b", 3)),
            "59b271ae1bbcb1d31d41929817f4b16fb439eb4f31520b5ad1d5ce98920a7138");
}

TEST(NumberText, JsonAndDebugLayoutsOfTheShortestDigits) {
  const NumberCase cases[] = {
      {94.0, "94.0", "94.0"},
      {0.001234, "0.001234", "0.001234"},
      {12340000000.0, "12340000000.0", "12340000000.0"},
      {1e21, "1e21", "1e21"},
      {1.5e-7, "1.5e-7", "1.5e-7"},
      {-0.0, "-0.0", "-0.0"},
      {0.0001, "0.0001", "0.0001"},
      {0.00001, "0.00001", "1e-5"},
      {1e-6, "1e-6", "1e-6"},
      {1e15, "1000000000000000.0", "1000000000000000.0"},
      {1e16, "1e16", "1e16"},
      {1e17, "1e17", "1e17"},
      {-2.5, "-2.5", "-2.5"},
  };
  for (const NumberCase& c : cases) {
    EXPECT_EQ(base::json_number(c.value), c.json) << c.json;
    EXPECT_EQ(base::debug_float(c.value), c.debug) << c.debug;
  }
  EXPECT_EQ(base::debug_float(std::numeric_limits<double>::quiet_NaN()), "NaN");
  EXPECT_EQ(base::debug_float(-std::numeric_limits<double>::infinity()), "-inf");
}

TEST(NumberText, FixedTrimmedDropsZerosButNotTheValue) {
  EXPECT_EQ(base::fixed_trimmed(-0.0, 17), "0");
  EXPECT_EQ(base::fixed_trimmed(1.5, 17), "1.5");
  EXPECT_EQ(base::fixed_trimmed(0.1 + 0.2, 17), "0.30000000000000004");
  EXPECT_EQ(base::fixed_trimmed(1e300, 17).size(), 301u);
}

TEST(Numeric, SaturatingCastMapsNanToZeroAndClampsToTheType) {
  EXPECT_EQ(base::saturating_cast<int16_t>(std::nan("")), 0);
  EXPECT_EQ(base::saturating_cast<int16_t>(1e9), 32767);
  EXPECT_EQ(base::saturating_cast<uint8_t>(-3.0), 0);
  EXPECT_EQ(base::round_to<size_t>(2.5), 3u);
}

TEST(Utf8, DecodingCountsEachMaximalSubpartOnce) {
  // E2 82 is the start of a three-byte sequence cut short: one U+FFFD, then "A".
  EXPECT_EQ(base::utf8_lossy("\xE2\x82" "A"), "\xEF\xBF\xBD" "A");
  EXPECT_EQ(base::utf8_lossy("\xC0\xAF"), "\xEF\xBF\xBD\xEF\xBF\xBD");  // overlong: two bytes, two
  EXPECT_FALSE(base::is_valid_utf8("abcdefgh\xED\xA0\x80"));  // a surrogate after an ASCII word
  EXPECT_TRUE(base::is_valid_utf8("abcdefgh\xF0\x9F\x98\x80"));
  EXPECT_EQ(base::skip_unicode_space("\xE3\x80\x80 \tx", 0), 5u);
}

class BaseFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "vonel_base_XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }
  size_t entries() const { return static_cast<size_t>(std::distance(fs::directory_iterator(dir_), {})); }
  std::string contents(const fs::path& p) {
    std::string out;
    EXPECT_FALSE(base::read_file(p, out));
    return out;
  }
  fs::path dir_;
};

TEST_F(BaseFiles, AtomicWriteReplacesTheFileAndLeavesNoTemporary) {
  const fs::path target = dir_ / "out.txt";
  ASSERT_FALSE(base::write_file(target, "old content"));
  ASSERT_FALSE(base::write_file_atomic(target, "new"));
  std::string back;
  ASSERT_FALSE(base::read_file(target, back));
  EXPECT_EQ(back, "new");
  EXPECT_EQ(entries(), 1u);
}

TEST_F(BaseFiles, AtomicReplacementKeepsThePermissionsOfTheFileItReplaces) {
  const fs::path target = dir_ / "private.txt";
  ASSERT_FALSE(base::write_file(target, "old"));
  fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write);
  fs::create_symlink(target, dir_ / "link");
  ASSERT_FALSE(base::write_file_atomic(target, "new"));
  ASSERT_FALSE(base::write_file_atomic(dir_ / "link", "newer"));  // replaced where the link leads
  EXPECT_EQ(fs::status(target).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(contents(target), "newer");
}

TEST_F(BaseFiles, FailedAtomicWriteKeepsTheTargetAndRemovesTheTemporary) {
  const fs::path target = dir_ / "a_directory";
  fs::create_directory(target);
  EXPECT_EQ(base::write_file_atomic(target, "x"), std::errc::is_a_directory);
  EXPECT_TRUE(fs::is_directory(target));
  EXPECT_EQ(entries(), 1u);
  // An abandoned writer removes its temporary file too.
  { base::FileWriter w(dir_ / "never.txt", base::FileWriter::Mode::Atomic); w.append("partial"); }
  EXPECT_EQ(entries(), 1u);
  EXPECT_EQ(base::write_file_atomic(dir_ / "missing" / "x", "x"), std::errc::no_such_file_or_directory);
}

TEST_F(BaseFiles, Utf8ReadRefusesOtherBytes) {
  ASSERT_FALSE(base::write_file(dir_ / "bad.txt", "ok \xFF"));
  std::string back;
  const std::error_code ec = base::read_utf8_file(dir_ / "bad.txt", back);
  EXPECT_EQ(ec, base::FileLayerError::InvalidUtf8);
  EXPECT_EQ(ec.message(), "stream did not contain valid UTF-8");
}

TEST_F(BaseFiles, ContainedPathStaysUnderTheRoot) {
  const fs::path root = dir_ / "project";
  fs::create_directories(root / "signals");
  fs::create_directories(dir_ / "elsewhere");
  fs::create_directory_symlink(dir_ / "elsewhere", root / "escape");
  fs::create_directory_symlink(root / "signals", root / "inside");
  struct Case {
    const char* relative;
    bool contained;
  } cases[] = {
      {"signals/original/a.wav", true}, {"inside/a.wav", true},  {"not/yet/there.wav", true},
      {"", false},                      {"/etc/passwd", false},  {"../elsewhere/a.wav", false},
      {"signals/../../x", false},       {"escape/a.wav", false}, {"escape", false},
  };
  for (const Case& c : cases) {
    const auto got = base::contained_path(root, c.relative);
    EXPECT_EQ(got.has_value(), c.contained) << c.relative;
    if (got) {
      EXPECT_EQ(*got, root / c.relative);
    }
  }
}

// Whole-file copies beside a target, the names their temporaries carry, and the atomic writer
// through a symbolic link.
TEST_F(BaseFiles, ACopyBesideItsTargetCarriesTheNameOfItsProcess) {
  ASSERT_FALSE(base::write_file(dir_ / "src.wav", std::string(200000, 'x')));
  fs::path temporary;
  ASSERT_FALSE(base::copy_to_temporary_beside(dir_ / "src.wav", dir_ / "sub.wav", temporary));
  EXPECT_EQ(temporary.parent_path(), dir_);
  EXPECT_EQ(base::temporary_file_owner(temporary.filename().string()), ::getpid());
  EXPECT_EQ(contents(temporary), std::string(200000, 'x'));
  EXPECT_FALSE(fs::exists(dir_ / "sub.wav"));  // placing it is the caller's step
  // A source that cannot be read leaves nothing behind.
  fs::path none;
  EXPECT_EQ(base::copy_to_temporary_beside(dir_ / "missing.wav", dir_ / "x.wav", none),
            std::errc::no_such_file_or_directory);
  EXPECT_TRUE(none.empty());
  EXPECT_EQ(base::copy_to_temporary_beside(dir_, dir_ / "x.wav", none), std::errc::is_a_directory);
  EXPECT_EQ(entries(), 2u);
}

TEST_F(BaseFiles, AnAtomicCopyReplacesWholeOrNotAtAll) {
  ASSERT_FALSE(base::write_file(dir_ / "a", "new"));
  ASSERT_FALSE(base::write_file(dir_ / "b", "old"));
  ASSERT_FALSE(base::copy_file_atomic(dir_ / "a", dir_ / "b"));
  EXPECT_EQ(contents(dir_ / "b"), "new");
  EXPECT_TRUE(base::copy_file_atomic(dir_, dir_ / "b"));  // a directory reads as an error
  EXPECT_EQ(contents(dir_ / "b"), "new");
  EXPECT_EQ(entries(), 2u);
}

TEST(BaseTemporaryNames, OnlyTheWritersOwnNamesCount) {
  const struct {
    const char* name;
    std::optional<int> owner;
  } cases[] = {
      {".take.wav.tmp-123-0", 123}, {".a.tmp-b.tmp-7-12", 7}, {"..tmp-5-1", 5},
      {"take.wav.tmp-123-0", std::nullopt}, {".take.wav.tmp-123", std::nullopt},
      {".take.wav.tmp-123-", std::nullopt}, {".take.wav.tmp--1", std::nullopt},
      {".take.wav.tmp-0-1", std::nullopt}, {".take.wav.tmp-12a-1", std::nullopt},
      {".take.wav.tmp-99999999999-1", std::nullopt}, {".tmp-1-1", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(base::temporary_file_owner(c.name), c.owner) << c.name;
}

TEST_F(BaseFiles, AnAtomicWriteThroughALinkReplacesWhereItLeads) {
  ASSERT_FALSE(base::write_file(dir_ / "real.txt", "old"));
  fs::create_symlink("real.txt", dir_ / "link.txt");
  ASSERT_FALSE(base::write_file_atomic(dir_ / "link.txt", "new"));
  EXPECT_TRUE(fs::is_symlink(dir_ / "link.txt"));
  EXPECT_EQ(contents(dir_ / "real.txt"), "new");
  EXPECT_EQ(entries(), 2u);
}

}  // namespace
