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
#include "base/folder.hpp"
#include "base/temp_folder_test.hpp"
#include "base/number_text.hpp"
#include "base/numeric.hpp"
#include "base/path.hpp"
#include "base/toml_read.hpp"
#include "base/utf8.hpp"

namespace base = vonel::base;
namespace fs = std::filesystem;

namespace {

// Checks the shared helpers with tables of cases and with small file trees on the real file
// system. Helpers for digests, numbers and text run as plain tests; those that touch the disk use
// BaseFiles, whose folder starts empty, so entries() reveals a temporary file left behind. Many
// file helpers return an error code that converts to false on success, which is why success reads
// as ASSERT_FALSE. Within a test, later checks rely on the files and links made above them, so the
// order of the steps matters.
struct NumberCase {
  double value;
  const char* json;
  const char* debug;
};

TEST(Digest, Sha256OfKnownTexts) {
  EXPECT_EQ(base::sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(base::sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // The explicit length keeps the zero byte and the "b" after it; built from the bare literal, the
  // string would end after "a".
  EXPECT_EQ(base::sha256_hex(std::string("a\0b", 3)),
            "59b271ae1bbcb1d31d41929817f4b16fb439eb4f31520b5ad1d5ce98920a7138");
}

TEST(NumberText, JsonAndDebugLayoutsOfTheShortestDigits) {
  // In this table the two layouts part only at 0.00001, which JSON writes out and debug turns into
  // 1e-5. Both write 1e15 in full and switch to an exponent at 1e16, and both keep the sign of
  // -0.0.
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
  // JSON has no number for NaN or infinity, so only the debug form is asked for them.
  EXPECT_EQ(base::debug_float(std::numeric_limits<double>::quiet_NaN()), "NaN");
  EXPECT_EQ(base::debug_float(-std::numeric_limits<double>::infinity()), "-inf");
}

TEST(NumberText, FixedTrimmedDropsZerosButNotTheValue) {
  // The sign of negative zero is dropped here, unlike in the shortest-digit layouts above.
  EXPECT_EQ(base::fixed_trimmed(-0.0, 17), "0");
  EXPECT_EQ(base::fixed_trimmed(1.5, 17), "1.5");
  // The sum is not the double nearest to 0.3, and showing that takes all 17 decimals; trimming may
  // remove only trailing zeros.
  EXPECT_EQ(base::fixed_trimmed(0.1 + 0.2, 17), "0.30000000000000004");
  // 1e300 written out has 301 digits before the point. The zeros among them carry the value, so
  // only those after the point may go, together with the point.
  EXPECT_EQ(base::fixed_trimmed(1e300, 17).size(), 301u);
}

TEST(Numeric, SaturatingCastMapsNanToZeroAndClampsToTheType) {
  // Converting NaN or an out-of-range double straight to an integer type is undefined in C++, so
  // these inputs must be settled before the cast.
  EXPECT_EQ(base::saturating_cast<int16_t>(std::nan("")), 0);
  EXPECT_EQ(base::saturating_cast<int16_t>(1e9), 32767);
  EXPECT_EQ(base::saturating_cast<uint8_t>(-3.0), 0);
  // A half goes up to 3 here; rounding to even would give 2.
  EXPECT_EQ(base::round_to<size_t>(2.5), 3u);
}

TEST(Utf8, DecodingCountsEachMaximalSubpartOnce) {
  // E2 82 is the start of a three-byte sequence cut short: one U+FFFD, then "A".
  EXPECT_EQ(base::utf8_lossy("\xE2\x82" "A"), "\xEF\xBF\xBD" "A");
  EXPECT_EQ(base::utf8_lossy("\xC0\xAF"), "\xEF\xBF\xBD\xEF\xBF\xBD");  // overlong: two bytes, two
  // The eight ASCII bytes fill a 64-bit word, so the bad sequence starts just past a word
  // boundary, where a check that takes ASCII a word at a time would have to go back to single
  // bytes.
  EXPECT_FALSE(base::is_valid_utf8("abcdefgh\xED\xA0\x80"));  // a surrogate after an ASCII word
  EXPECT_TRUE(base::is_valid_utf8("abcdefgh\xF0\x9F\x98\x80"));
  // The result is a byte offset, not a count of characters: the ideographic space takes three
  // bytes, then a space and a tab take one each, which makes 5.
  EXPECT_EQ(base::skip_unicode_space("\xE3\x80\x80 \tx", 0), 5u);
}

class BaseFiles : public TempFolderTest {};

TEST_F(BaseFiles, AtomicWriteReplacesTheFileAndLeavesNoTemporary) {
  const fs::path target = dir_ / "out.txt";
  ASSERT_FALSE(base::write_file(target, "old content"));
  ASSERT_FALSE(base::write_file_atomic(target, "new"));
  std::string back;
  ASSERT_FALSE(base::read_file(target, back, 1 << 20));
  EXPECT_EQ(back, "new");
  // A temporary file left beside the target would make this 2.
  EXPECT_EQ(entries(), 1u);
}

TEST_F(BaseFiles, AtomicReplacementKeepsThePermissionsOfTheFileItReplaces) {
  const fs::path target = dir_ / "private.txt";
  ASSERT_FALSE(base::write_file(target, "old"));
  // An atomic replacement puts a new file where the old one was, so the mode does not survive by
  // itself; it has to be carried over.
  fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write);
  fs::create_symlink(target, dir_ / "link");
  ASSERT_FALSE(base::write_file_atomic(target, "new"));
  ASSERT_FALSE(base::write_file_atomic(dir_ / "link", "newer"));  // replaced where the link leads
  // Checked after both writes, so the direct replacement and the one through the link must each
  // have kept the mode.
  EXPECT_EQ(fs::status(target).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(contents(target), "newer");
}

TEST_F(BaseFiles, FailedAtomicWriteKeepsTheTargetAndRemovesTheTemporary) {
  const fs::path target = dir_ / "a_directory";
  fs::create_directory(target);
  // A file cannot take the place of a directory, so the write has to fail and clean up after
  // itself.
  EXPECT_EQ(base::write_file_atomic(target, "x"), std::errc::is_a_directory);
  EXPECT_TRUE(fs::is_directory(target));
  EXPECT_EQ(entries(), 1u);
  // An abandoned writer removes its temporary file too.
  { base::FileWriter w(dir_ / "never.txt", base::FileWriter::Mode::Atomic); w.append("partial"); }
  EXPECT_EQ(entries(), 1u);
  // A missing parent folder is reported, not created.
  EXPECT_EQ(base::write_file_atomic(dir_ / "missing" / "x", "x"), std::errc::no_such_file_or_directory);
}

TEST_F(BaseFiles, Utf8ReadRefusesOtherBytes) {
  // The byte FF occurs nowhere in valid UTF-8, so the file is refused although the text before it
  // is good.
  ASSERT_FALSE(base::write_file(dir_ / "bad.txt", "ok \xFF"));
  std::string back;
  const std::error_code ec = base::read_utf8_file(dir_ / "bad.txt", back, 1 << 20);
  EXPECT_EQ(ec, base::FileLayerError::InvalidUtf8);
  EXPECT_EQ(ec.message(), "stream did not contain valid UTF-8");
}

TEST_F(BaseFiles, WholeFileReadTakesOnlyARegularFileWithinItsBound) {
  ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0600), 0);  // no writer: a blocking open would wait forever
  // Reading /dev/zero never reaches an end. It is given through a link, so the kind of file must
  // be judged where the link leads.
  fs::create_symlink("/dev/zero", dir_ / "zero");
  fs::create_directory(dir_ / "dir");
  ASSERT_FALSE(base::write_file(dir_ / "sparse", ""));
  // Growing the empty file to 1001 bytes puts it one byte over the limit of 1000 used below.
  fs::resize_file(dir_ / "sparse", 1001);
  ASSERT_FALSE(base::write_file(dir_ / "small", "12345"));
  // A null message means that only the code is compared, not its text.
  struct Case {
    fs::path path;
    uint64_t limit;
    std::error_code expected;
    const char* message;
  } cases[] = {
      {dir_ / "fifo", 1 << 20, base::FileLayerError::Fifo, "a FIFO, not a regular file"},
      {dir_ / "zero", 1 << 20, base::FileLayerError::CharacterDevice, "a character device, not a regular file"},
      {dir_ / "dir", 1 << 20, std::make_error_code(std::errc::is_a_directory), nullptr},
      {dir_ / "sparse", 1000, base::FileLayerError::TooLarge, "larger than any file of its kind"},
      {dir_ / "small", 4, base::FileLayerError::TooLarge, nullptr},
  };
  for (const Case& c : cases) {
    // Starts with old text to show that a refused read empties the output and does not leave the
    // caller with earlier content.
    std::string out = "stale";
    const std::error_code ec = base::read_file(c.path, out, c.limit);
    EXPECT_EQ(ec, c.expected) << c.path;
    // Only the file layer's own codes count as a refusal. The directory case carries a generic
    // system code, so is_refused_file must answer false for it.
    EXPECT_EQ(base::is_refused_file(ec), c.expected.category() != std::generic_category()) << c.path;
    if (c.message) EXPECT_EQ(ec.message(), c.message);
    EXPECT_EQ(out, "") << c.path;
  }
  std::string out;
  // The limit is inclusive: five bytes pass with a limit of 5, while the table above refuses the
  // same file with 4.
  EXPECT_FALSE(base::read_file(dir_ / "small", out, 5));
  EXPECT_EQ(out, "12345");
  if (fs::exists("/proc/self/status")) {
    // Its size says 0 and it holds more: the bound holds for the bytes read.
    EXPECT_EQ(base::read_file("/proc/self/status", out, 10), base::FileLayerError::TooLarge);
    // The same file reads in full under a larger limit, so the error before came from the limit
    // and not from the kind of file.
    EXPECT_FALSE(base::read_file("/proc/self/status", out, 1 << 20));
    EXPECT_TRUE(out.starts_with("Name:"));
  }
}

TEST_F(BaseFiles, ContainedPathStaysUnderTheRoot) {
  const fs::path root = dir_ / "project";
  fs::create_directories(root / "signals");
  fs::create_directories(dir_ / "elsewhere");
  fs::create_directory_symlink(dir_ / "elsewhere", root / "escape");
  fs::create_directory_symlink(root / "signals", root / "inside");
  // Links are followed before the path is judged: "inside" leads back under the root and passes,
  // "escape" leads out and fails, even when named alone. A path with no existing part still passes
  // if it would lie under the root.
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
      // The path comes back as it was spelled, not resolved: "inside/a.wav" gives
      // root/inside/a.wav, not the place in signals.
      EXPECT_EQ(*got, root / c.relative);
    }
  }
}

TEST_F(BaseFiles, ContainedFileLiesInItsFolderAndIsARegularFile) {
  const fs::path root = dir_ / "project";
  fs::create_directories(root / "signals" / "original");
  fs::create_directories(root / "signals" / "derived" / "bundle_1");
  fs::create_directories(dir_ / "elsewhere");
  ASSERT_FALSE(base::write_file(root / "signals" / "original" / "a.wav", "a"));
  ASSERT_FALSE(base::write_file(root / "corpus.db", "db"));
  fs::create_symlink("a.wav", root / "signals" / "original" / "b.wav");          // stays in the folder
  // A relative link is resolved from the folder that holds it, so two steps up from
  // signals/original lead to corpus.db in the root.
  fs::create_symlink("../../corpus.db", root / "signals" / "original" / "db.wav");  // leaves it
  fs::create_directory_symlink(dir_ / "elsewhere", root / "signals" / "derived" / "bundle_2");
  fs::create_directory_symlink(root / "signals" / "original", root / "signals" / "also");
  // The path must begin with the folder's own spelling and name something below it. A last
  // component that does not exist yet is accepted, an existing folder there is not.
  // "signals/original/./a.wav" and "signals/also/a.wav" reach the right file but are refused for
  // the way they get there, whereas b.wav, a link to a file in the same folder, passes.
  struct Case {
    const char* folder;
    const char* relative;
    bool contained;
  } cases[] = {
      {"signals/original", "signals/original/a.wav", true},
      {"signals/original", "signals/original/b.wav", true},
      {"signals/original", "signals/original/new.wav", true},
      {"signals/derived", "signals/derived/bundle_1/f0.parquet", true},
      {"signals/derived", "signals/derived/bundle_3/f0.parquet", true},
      {"", "project.toml", true},
      {"signals/original", "corpus.db", false},
      {"signals/original", "signals/original", false},
      {"signals/original", "signals/original/", false},
      {"signals/original", "signals", false},
      {"signals/original", "signals/original/db.wav", false},
      {"signals/original", "signals/original/./a.wav", false},
      {"signals/original", "signals/also/a.wav", false},
      {"signals/original", "signals/derived/bundle_1/f0.parquet", false},
      {"signals/derived", "signals/derived/bundle_1", false},
      {"signals/derived", "signals/derived/bundle_2/f0.parquet", false},
      {"", "signals", false},
  };
  for (const Case& c : cases) {
    const auto got = base::contained_file(root, c.folder, c.relative);
    EXPECT_EQ(got.has_value(), c.contained) << c.folder << " " << c.relative;
    if (got) {
      // As with contained_path, the result keeps the given spelling; for b.wav it is the link's
      // path, not that of a.wav.
      EXPECT_EQ(*got, root / c.relative);
    }
  }
  // A real folder is one reached without a link. "signals/also" fails although it leads to a
  // folder within the root, and corpus.db fails because it is a file.
  EXPECT_TRUE(base::is_real_folder(root, "signals/original"));
  EXPECT_FALSE(base::is_real_folder(root, "signals/also"));
  EXPECT_FALSE(base::is_real_folder(root, "signals/derived/bundle_2"));
  EXPECT_FALSE(base::is_real_folder(root, "corpus.db"));
}

// The one spelling a stored path gets, and files told apart by what they are, not how they are named.
TEST(BasePaths, NormalRelativeDropsEmptyAndDotComponentsOnly) {
  // The ".." stays because removing it with the component before it could change the place: if
  // that component is a link, its parent lies elsewhere. A leading slash also stays, reduced to
  // one, so an absolute path does not turn into a relative one.
  const struct {
    const char* given;
    const char* stored;
  } cases[] = {
      {"signals/original/a.wav", "signals/original/a.wav"}, {"signals//original/a.wav", "signals/original/a.wav"},
      {"./signals/original/./a.wav", "signals/original/a.wav"}, {"signals/original//a.wav/", "signals/original/a.wav"},
      {"signals/../x.wav", "signals/../x.wav"}, {"//abs//a.wav", "/abs/a.wav"}, {"", ""}, {"./", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(base::normal_relative(c.given), c.stored) << c.given;
}

TEST_F(BaseFiles, SameFileWhateverTheSpelling) {
  fs::create_directories(dir_ / "folder");
  ASSERT_FALSE(base::write_file(dir_ / "folder" / "a", "a"));
  ASSERT_FALSE(base::write_file(dir_ / "folder" / "b", "b"));
  fs::create_symlink("a", dir_ / "folder" / "link");
  // This link leads to the folder that holds it, so folder/self/a and folder/a are one file under
  // two paths.
  fs::create_directory_symlink(".", dir_ / "folder" / "self");
  const fs::path a = dir_ / "folder" / "a";
  EXPECT_TRUE(base::same_file(a, dir_.string() + "//folder//a"));
  EXPECT_TRUE(base::same_file(a, dir_ / "folder" / "." / "a"));
  EXPECT_TRUE(base::same_file(a, dir_ / "folder" / "self" / "a"));
  EXPECT_TRUE(base::same_file(a, dir_ / "folder" / "link"));
  EXPECT_FALSE(base::same_file(a, dir_ / "folder" / "b"));
  // Where nothing exists yet, the places are compared, links on the way resolved.
  EXPECT_TRUE(base::same_file(dir_ / "folder" / "new", dir_ / "folder" / "self" / "new"));
  EXPECT_FALSE(base::same_file(dir_ / "folder" / "new", dir_ / "folder" / "other"));
  // When only one of the two exists they cannot be the same file, and the answer must not depend
  // on the order of the arguments.
  EXPECT_FALSE(base::same_file(dir_ / "folder" / "new", a));
  EXPECT_FALSE(base::same_file(a, dir_ / "folder" / "new"));
}

// Temporary names beside a target carry the name of their process, and a copy into a file.
TEST_F(BaseFiles, TemporariesBesideATargetCarryTheNameOfTheirProcess) {
  fs::path file;
  // The call gives back an open descriptor, which the caller must close, and stores the new file's
  // path in the second argument. The target sub.wav only lends its name and folder.
  const int fd = base::open_temporary_beside(dir_ / "sub.wav", file);
  ASSERT_GE(fd, 0);
  ::close(fd);
  base::Folder here;
  ASSERT_FALSE(base::Folder::open(dir_, here));
  std::string folder_name;
  // Unlike the call above, this returns 0 on success and gives a bare name inside the opened
  // folder, so the path has to be joined afterwards.
  ASSERT_EQ(base::make_temporary_directory_in(here, "package", folder_name), 0);
  const fs::path folder = dir_ / folder_name;
  for (const fs::path& made : {file, folder}) {
    EXPECT_EQ(made.parent_path(), dir_);
    // The owner is read back from the name alone, which is how a temporary can be traced to the
    // process that made it.
    EXPECT_EQ(base::temporary_file_owner(made.filename().string()), ::getpid());
  }
  EXPECT_TRUE(fs::is_directory(folder));
  EXPECT_NE(file.filename().string().find(".sub.wav.tmp-"), std::string::npos);
  ASSERT_FALSE(base::write_file(dir_ / "src.wav", std::string(200000, 'x')));
  // The target here is the temporary made above, which already exists: the copy fills it and does
  // not create another entry.
  ASSERT_FALSE(base::copy_file_into(dir_ / "src.wav", file));
  EXPECT_EQ(contents(file), std::string(200000, 'x'));
  EXPECT_FALSE(base::sync_file(file));
  EXPECT_EQ(base::copy_file_into(dir_ / "missing.wav", file), std::errc::no_such_file_or_directory);
  EXPECT_EQ(base::sync_file(dir_ / "missing.wav"), std::errc::no_such_file_or_directory);
  // The three are the temporary file, the temporary folder and src.wav; neither sub.wav nor a
  // missing.wav has appeared.
  EXPECT_EQ(entries(), 3u);
}

TEST_F(BaseFiles, AnAtomicCopyReplacesWholeOrNotAtAll) {
  ASSERT_FALSE(base::write_file(dir_ / "a", "new"));
  ASSERT_FALSE(base::write_file(dir_ / "b", "old"));
  ASSERT_FALSE(base::copy_file_atomic(dir_ / "a", dir_ / "b"));
  EXPECT_EQ(contents(dir_ / "b"), "new");
  EXPECT_TRUE(base::copy_file_atomic(dir_, dir_ / "b"));  // a directory reads as an error
  EXPECT_EQ(contents(dir_ / "b"), "new");
  // Only a and b remain, so neither the copy that worked nor the one that failed left a temporary.
  EXPECT_EQ(entries(), 2u);
}

TEST(BaseTemporaryNames, OnlyTheWritersOwnNamesCount) {
  // A name counts when it has a leading dot, then ".tmp-", a positive process number, a dash and a
  // second number. The last ".tmp-" decides, so ".a.tmp-b.tmp-7-12" belongs to 7. ".tmp-1-1" is
  // refused because its one dot cannot serve as both the leading dot and the start of ".tmp-", and
  // 99999999999 because it does not fit an int.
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
  // The link itself must survive; replacing the entry at the given path would have turned it into
  // a plain file and left real.txt old.
  EXPECT_TRUE(fs::is_symlink(dir_ / "link.txt"));
  EXPECT_EQ(contents(dir_ / "real.txt"), "new");
  EXPECT_EQ(entries(), 2u);
}

TEST_F(BaseFiles, AWriteAtAnOpenedEntryReplacesALinkThereAndGoesWhereTheFolderWasOpened) {
  fs::create_directory(dir_ / "real");
  fs::create_directory(dir_ / "elsewhere");
  ASSERT_FALSE(base::write_file(dir_ / "kept.txt", "kept"));
  fs::create_symlink(dir_ / "kept.txt", dir_ / "real" / "out.txt");
  fs::create_directory_symlink(dir_ / "real", dir_ / "via");
  base::Entry place;
  // Opening an entry opens its folder, following "via" to "real", but keeps the last component as
  // a mere name, so the link at out.txt is not followed.
  ASSERT_FALSE(base::open_entry(dir_ / "via" / "out.txt", place));
  EXPECT_EQ(place.name, "out.txt");
  // The path that opened the folder now leads elsewhere: the write still lands in the folder.
  fs::remove(dir_ / "via");
  fs::create_directory_symlink(dir_ / "elsewhere", dir_ / "via");
  // The writer takes over the entry; after this, place serves only as an output for the calls at
  // the end.
  base::FileWriter out(std::move(place));
  out.append("new");
  ASSERT_FALSE(out.finish());
  // This differs from write_file_atomic on a path, which follows a link: here the link is replaced
  // by the new file and kept.txt, where it led, stays as it was.
  EXPECT_FALSE(fs::is_symlink(dir_ / "real" / "out.txt"));
  EXPECT_EQ(contents(dir_ / "real" / "out.txt"), "new");
  EXPECT_EQ(contents(dir_ / "kept.txt"), "kept");
  EXPECT_TRUE(fs::is_empty(dir_ / "elsewhere"));
  // A path that names a folder, not an entry of one.
  for (const fs::path& p : {dir_ / "real" / "", dir_ / "real" / ".", dir_ / "real" / ".."})
    EXPECT_EQ(base::open_entry(p, place), std::errc::is_a_directory) << p;
}

TEST_F(BaseFiles, AFolderLiesInAnotherByItsRealPlaceWhateverPathOpenedIt) {
  fs::create_directories(dir_ / "root" / "signals" / "derived" / "bundle_1");
  fs::create_directory(dir_ / "outside");
  fs::create_directory_symlink(dir_ / "outside", dir_ / "root" / "signals" / "link");
  fs::create_directory_symlink(dir_ / "root" / "signals" / "derived", dir_ / "into");
  base::Folder root, signals, bundle, through_link, outside_link;
  ASSERT_FALSE(base::Folder::open(dir_ / "root", root));
  ASSERT_FALSE(root.open_child("signals", signals));
  ASSERT_FALSE(base::Folder::open(dir_ / "into" / "bundle_1", bundle));
  ASSERT_FALSE(base::Folder::open(dir_ / "root" / "signals" / "link", through_link));
  // The bundle was opened through "into", outside the root, yet it counts as lying in signals
  // because its real parents are derived and signals.
  EXPECT_EQ(bundle.lies_in(signals.id(), root.id()), true);
  // A folder counts as lying in itself, but the root does not lie in its own child.
  EXPECT_EQ(signals.lies_in(signals.id(), root.id()), true);
  EXPECT_EQ(root.lies_in(signals.id(), root.id()), false);
  // The path to this folder runs through signals, but the folder opened is "outside", and its real
  // place decides.
  EXPECT_EQ(through_link.lies_in(signals.id(), root.id()), false);
  // Opened as an entry itself, a link is no folder (ENOTDIR or ELOOP, as the system says).
  EXPECT_TRUE(signals.open_child("link", outside_link));
  // The third argument allows the link to be followed, so the same name now opens.
  EXPECT_FALSE(signals.open_child("link", outside_link, true));
}

TEST_F(BaseFiles, ATreeIsRemovedWithoutFollowingTheLinksInIt) {
  fs::create_directories(dir_ / "tree" / "inner");
  fs::create_directory(dir_ / "outside");
  ASSERT_FALSE(base::write_file(dir_ / "outside" / "precious", "precious"));
  ASSERT_FALSE(base::write_file(dir_ / "tree" / "inner" / "file", "x"));
  // One link leads to a folder and the other to a file, at different depths; removal must delete
  // the links themselves and leave both targets alone.
  fs::create_directory_symlink(dir_ / "outside", dir_ / "tree" / "inner" / "out");
  fs::create_symlink(dir_ / "outside" / "precious", dir_ / "tree" / "to_file");
  base::Folder folder;
  ASSERT_FALSE(base::Folder::open(dir_, folder));
  ASSERT_FALSE(folder.remove_tree("tree"));
  // Asks about the entry itself without following it, so a link left at this name would count as
  // still there even if it led nowhere.
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir_ / "tree")));
  EXPECT_EQ(contents(dir_ / "outside" / "precious"), "precious");
}

}  // namespace

// TOML: tables opened by dotted keys, headers and inline values are counted together up to 256;
// dots inside strings and comments open nothing.
TEST(BaseToml, NestingPastTheBoundIsRefusedAndOnlyThen) {
  // Builds a key of the given number of parts: dotted(3) is "k.k.k". Part n stands at column 2n -
  // 1 and the dot after it at column 2n.
  auto dotted = [](size_t parts) {
    std::string key = "k";
    for (size_t i = 1; i < parts; ++i) key += ".k";
    return key;
  };
  // Turns the outcome into one string, "read" on success or the error with its line and column, so
  // that acceptance, message and position are compared at once.
  auto refusal = [](const std::string& text) -> std::string {
    try {
      (void)vonel::base::parse_toml(text);
    } catch (const toml::parse_error& e) {
      return std::string(e.description()) + " @" + std::to_string(e.source().begin.line) + ":" +
             std::to_string(e.source().begin.column);
    }
    return "read";
  };
  const std::string dots(5000, '.');
  EXPECT_EQ(refusal(dotted(256) + " = 1\n"), "read");
  // The error points at the dot that opens level 257: the dot after part 256 is at column 2 * 256
  // = 512.
  EXPECT_EQ(refusal(dotted(257) + " = 1\n"), "tables nest deeper than 256 levels @1:512");
  EXPECT_EQ(refusal("[" + dotted(200) + "]\n" + dotted(56) + " = 1\n"), "read");
  EXPECT_EQ(refusal("[" + dotted(200) + "]\n" + dotted(57) + " = 1\n"), "tables nest deeper than 256 levels @2:112");
  // rfind with position 0 tests for a prefix, so the message is checked here but not the column.
  EXPECT_EQ(refusal("x = {" + dotted(300) + " = 1}\n").rfind("tables nest deeper than 256 levels", 0), 0u);
  // Each kind of string and the comment hold 5000 dots, far over the bound if they were counted.
  // The dots in the numbers and in the time's fraction open no table either.
  EXPECT_EQ(refusal("a = \"" + dots + "\"\nb = '" + dots + "'\n# " + dots + "\nc = \"\"\"\n" + dots +
                    "\"\"\"\nd = '''" + dots + "'''\ne = [1.5, 2.5, 1979-05-27T07:32:00.999]\n"),
            "read");
  // A quote escaped in a multi-line basic string does not end it: what follows the real end is
  // counted, not skipped as the text of a string the escaped quotes would seem to open.
  EXPECT_EQ(refusal("a = \"\"\"A\\\"\"\"B\"\"\"\n" + dotted(100000) + " = 1\n")
                .rfind("tables nest deeper than 256 levels @2:", 0),
            0u);
  // Here the backslash before the closing quotes is itself escaped, so the string does end there
  // and b = 1 is read as a key of its own.
  EXPECT_EQ(refusal("a = \"\"\"A\\\"\"\"B\\\\\"\"\"\nb = 1\n"), "read");
}
