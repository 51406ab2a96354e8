// Whole-file copies and replacements of engine/base: a copy under a temporary name beside its
// target, the names those temporaries carry, and the atomic writer in front of links and devices.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "base/file.hpp"

namespace base = vonel::base;
namespace fs = std::filesystem;

namespace {

// Tests copies and replacements on real files, in a folder made before each test and deleted
// afterwards. A test sets up sources and targets, makes its calls, then compares contents and
// counts entries, so that a temporary left by a failed call shows up as one too many. A copy made
// beside its target stays under its temporary name until the caller places it, while the atomic
// calls carry out the replacement themselves.
class BaseCopies : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "vonel_copies_XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string read(const fs::path& p) {
    std::string out;
    EXPECT_FALSE(base::read_file(p, out));
    return out;
  }
  size_t entries() const { return static_cast<size_t>(std::distance(fs::directory_iterator(dir_), {})); }
  fs::path dir_;
};

TEST_F(BaseCopies, ACopyBesideItsTargetCarriesTheNameOfItsProcess) {
  ASSERT_FALSE(base::write_file(dir_ / "src.wav", std::string(200000, 'x')));
  fs::path temporary;
  ASSERT_FALSE(base::copy_to_temporary_beside(dir_ / "src.wav", dir_ / "sub.wav", temporary));
  EXPECT_EQ(temporary.parent_path(), dir_);
  EXPECT_EQ(base::temporary_file_owner(temporary.filename().string()), ::getpid());
  EXPECT_EQ(read(temporary), std::string(200000, 'x'));
  EXPECT_FALSE(fs::exists(dir_ / "sub.wav"));  // placing it is the caller's step
  // A source that cannot be read leaves nothing behind.
  fs::path none;
  EXPECT_EQ(base::copy_to_temporary_beside(dir_ / "missing.wav", dir_ / "x.wav", none),
            std::errc::no_such_file_or_directory);
  // The output path stays empty on failure, so a caller has no temporary to remove.
  EXPECT_TRUE(none.empty());
  EXPECT_EQ(base::copy_to_temporary_beside(dir_, dir_ / "x.wav", none), std::errc::is_a_directory);
  // These are src.wav and the one temporary that was made; the two failed copies added nothing.
  EXPECT_EQ(entries(), 2u);
}

TEST_F(BaseCopies, AnAtomicCopyReplacesWholeOrNotAtAll) {
  ASSERT_FALSE(base::write_file(dir_ / "a", "new"));
  ASSERT_FALSE(base::write_file(dir_ / "b", "old"));
  ASSERT_FALSE(base::copy_file_atomic(dir_ / "a", dir_ / "b"));
  EXPECT_EQ(read(dir_ / "b"), "new");
  EXPECT_TRUE(base::copy_file_atomic(dir_, dir_ / "b"));  // a directory reads as an error
  EXPECT_EQ(read(dir_ / "b"), "new");
  // The failed copy must have removed whatever temporary it had begun, which leaves a and b.
  EXPECT_EQ(entries(), 2u);
}

TEST(BaseTemporaryNames, OnlyTheWritersOwnNamesCount) {
  // Reading the owner takes the name apart from its end: after the last ".tmp-" come the process
  // number, a dash and a counter, all of them required. In "..tmp-5-1" the part between the
  // leading dot and ".tmp-" is empty, which is accepted.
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

TEST_F(BaseCopies, AnAtomicWriteThroughALinkReplacesWhereItLeads) {
  ASSERT_FALSE(base::write_file(dir_ / "real.txt", "old"));
  fs::create_symlink("real.txt", dir_ / "link.txt");
  ASSERT_FALSE(base::write_file_atomic(dir_ / "link.txt", "new"));
  // The link must still be a link; the new text belongs in the file it names.
  EXPECT_TRUE(fs::is_symlink(dir_ / "link.txt"));
  EXPECT_EQ(read(dir_ / "real.txt"), "new");
  EXPECT_EQ(entries(), 2u);
}

}  // namespace
