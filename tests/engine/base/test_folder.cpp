// base::Folder on its own: a folder resolved once and acted in through its handle, whatever
// becomes of the path that opened it; entry names that could leave the folder refused; links acted
// on themselves, never followed, unless asked.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "base/file.hpp"
#include "base/folder.hpp"
#include "base/temp_folder_test.hpp"

namespace fs = std::filesystem;
namespace base = vonel::base;

namespace {

class BaseFolder : public TempFolderTest {};

TEST_F(BaseFolder, ActsGoWhereTheFolderWasOpenedAfterItsPathIsSwappedForALink) {
  // The folder is opened, then moved away and a link to another folder put at its path: every
  // act through the handle still reaches the folder that was opened, by identity.
  fs::create_directory(dir_ / "opened");
  fs::create_directory(dir_ / "elsewhere");
  ASSERT_FALSE(base::write_file(dir_ / "opened" / "a", "mine"));
  ASSERT_FALSE(base::write_file(dir_ / "elsewhere" / "a", "precious"));
  base::Folder folder;
  ASSERT_FALSE(base::Folder::open(dir_ / "opened", folder));
  const base::FileId id = folder.id();
  fs::rename(dir_ / "opened", dir_ / "moved");
  fs::create_directory_symlink(dir_ / "elsewhere", dir_ / "opened");

  ASSERT_TRUE(folder.stat("a", false).has_value());
  EXPECT_EQ(folder.id(), id);
  ASSERT_FALSE(folder.rename("a", "b"));
  EXPECT_TRUE(fs::exists(dir_ / "moved" / "b"));
  EXPECT_EQ(contents(dir_ / "elsewhere" / "a"), "precious");
  ASSERT_FALSE(folder.remove("b"));
  EXPECT_FALSE(fs::exists(dir_ / "moved" / "b"));
  EXPECT_EQ(contents(dir_ / "elsewhere" / "a"), "precious");
#if defined(__linux__)
  // The path through the handle leads to the folder opened, not to what its old path now names.
  const auto through = folder.path_through();
  ASSERT_TRUE(through.has_value());
  ASSERT_FALSE(base::write_file(*through / "c", "through"));
  EXPECT_EQ(contents(dir_ / "moved" / "c"), "through");
  EXPECT_FALSE(fs::exists(dir_ / "elsewhere" / "c"));
#endif
}

TEST_F(BaseFolder, NamesThatCouldLeaveTheFolderAreRefused) {
  fs::create_directory(dir_ / "inner");
  ASSERT_FALSE(base::write_file(dir_ / "keep", "keep"));
  base::Folder inner;
  ASSERT_FALSE(base::Folder::open(dir_ / "inner", inner));
  for (const std::string& name : {std::string(), std::string("."), std::string(".."),
                                  std::string("../keep"), std::string("a/b"), std::string("a\0b", 3)}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(inner.remove(name), std::errc::invalid_argument);
    EXPECT_EQ(inner.rename(name, "x"), std::errc::invalid_argument);
    EXPECT_EQ(inner.rename("x", name), std::errc::invalid_argument);
  }
  base::Folder out;
  EXPECT_EQ(inner.open_child("../inner", out), std::errc::invalid_argument);  // one entry only
  EXPECT_EQ(inner.open_child("", out, true), std::errc::invalid_argument);
  EXPECT_FALSE(inner.stat("", true).has_value());
  EXPECT_FALSE(inner.stat(std::string("a\0b", 3), true).has_value());
  EXPECT_EQ(contents(dir_ / "keep"), "keep");
  // Followed, a path is resolved from the folder as the system resolves it; ".." alone is the
  // parent either way.
  base::Folder parent, again;
  ASSERT_FALSE(inner.open_child("..", parent));
  ASSERT_FALSE(inner.open_child("../inner", again, true));
  EXPECT_EQ(again.id(), inner.id());
  ASSERT_FALSE(base::Folder::open(dir_, out));
  EXPECT_EQ(parent.id(), out.id());
}

TEST_F(BaseFolder, LinksAreActedOnThemselves) {
  // remove and rename take the link, never what it leads to; stat follows only when asked; a
  // child that is a link is opened only when following.
  fs::create_directory(dir_ / "target_dir");
  ASSERT_FALSE(base::write_file(dir_ / "target", "target"));
  fs::create_symlink(dir_ / "target", dir_ / "link");
  fs::create_directory_symlink(dir_ / "target_dir", dir_ / "dir_link");
  base::Folder folder;
  ASSERT_FALSE(base::Folder::open(dir_, folder));

  const auto itself = folder.stat("link", false), led_to = folder.stat("link", true);
  ASSERT_TRUE(itself && led_to);
  EXPECT_TRUE(S_ISLNK(itself->st_mode));
  EXPECT_TRUE(S_ISREG(led_to->st_mode));
  EXPECT_FALSE(folder.stat("missing", true).has_value());

  base::Folder child;
  EXPECT_TRUE(folder.open_child("dir_link", child));
  ASSERT_FALSE(folder.open_child("dir_link", child, true));
  base::Folder target_dir;
  ASSERT_FALSE(folder.open_child("target_dir", target_dir));
  EXPECT_EQ(child.id(), target_dir.id());

  ASSERT_FALSE(base::write_file(dir_ / "new", "new"));
  ASSERT_FALSE(folder.rename("new", "link"));  // over the link itself
  EXPECT_FALSE(fs::is_symlink(dir_ / "link"));
  EXPECT_EQ(contents(dir_ / "link"), "new");
  EXPECT_EQ(contents(dir_ / "target"), "target");
  ASSERT_FALSE(folder.remove("dir_link"));
  EXPECT_TRUE(fs::is_directory(dir_ / "target_dir"));
  EXPECT_EQ(folder.remove("missing"), std::errc::no_such_file_or_directory);
}

TEST_F(BaseFolder, NamesListsEveryEntryAndWhichAreFolders) {
  fs::create_directory(dir_ / "sub");
  ASSERT_FALSE(base::write_file(dir_ / "file", "x"));
  fs::create_directory_symlink(dir_ / "sub", dir_ / "sub_link");
  base::Folder folder;
  ASSERT_FALSE(base::Folder::open(dir_, folder));
  std::vector<base::Folder::Name> names{{"stale", true}};
  ASSERT_FALSE(folder.names(names));
  std::sort(names.begin(), names.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  ASSERT_EQ(names.size(), 3u);
  EXPECT_EQ(names[0].name, "file");
  EXPECT_FALSE(names[0].is_folder);
  EXPECT_EQ(names[1].name, "sub");
  EXPECT_TRUE(names[1].is_folder);
  EXPECT_EQ(names[2].name, "sub_link");
  EXPECT_FALSE(names[2].is_folder);  // a link to a folder is no folder of this one
}

TEST_F(BaseFolder, OpeningFailsAsTheSystemSaysAndAMovedHandleOwnsTheFolder) {
  base::Folder folder;
  EXPECT_EQ(base::Folder::open(dir_ / "missing", folder), std::errc::no_such_file_or_directory);
  EXPECT_FALSE(folder.is_open());
  ASSERT_FALSE(base::write_file(dir_ / "file", "x"));
  EXPECT_EQ(base::Folder::open(dir_ / "file", folder), std::errc::not_a_directory);

  ASSERT_FALSE(base::Folder::open(dir_, folder));
  base::Folder copy;
  ASSERT_FALSE(folder.duplicate(copy));
  EXPECT_EQ(copy.id(), folder.id());
  EXPECT_NE(copy.fd(), folder.fd());
  base::Folder moved(std::move(folder));
  EXPECT_FALSE(folder.is_open());
  EXPECT_TRUE(moved.stat("file", false).has_value());
  EXPECT_FALSE(moved.sync());
}

TEST_F(BaseFolder, AnEntryIsItsFolderAndItsName) {
  fs::create_directory(dir_ / "a");
  base::Entry entry;
  ASSERT_FALSE(base::open_entry(dir_ / "a" / "c.txt", entry));
  EXPECT_EQ(entry.name, "c.txt");
  base::Folder a;
  ASSERT_FALSE(base::Folder::open(dir_ / "a", a));
  EXPECT_EQ(entry.folder.id(), a.id());
  // A path that ends in a separator, "." or ".." names a folder, not an entry of one.
  for (const fs::path& folder_path : {dir_ / "a" / "", dir_ / "a" / ".", dir_ / "a" / "..", fs::path()}) {
    SCOPED_TRACE(folder_path.string());
    EXPECT_EQ(base::open_entry(folder_path, entry), std::errc::is_a_directory);
  }
  EXPECT_EQ(base::open_entry(dir_ / "no" / "such.txt", entry), std::errc::no_such_file_or_directory);
}

}  // namespace
