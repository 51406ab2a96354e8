// A test fixture with a fresh temporary folder of its own, removed after each test.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <iterator>
#include <string>

#include "base/file.hpp"

// Makes an empty folder before each test, keeps its path in dir_ for the test's own files, and
// deletes it with its contents afterwards, also when the test has failed.
class TempFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (std::filesystem::temp_directory_path() / "vonel_base_XXXXXX").string();
    // mkdtemp replaces the X's inside tmpl itself, so the real name can be copied to dir_ only
    // after the call.
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  size_t entries() const {
    // Counts direct children only; a link counts as one entry and subfolders are not entered.
    return static_cast<size_t>(std::distance(std::filesystem::directory_iterator(dir_), {}));
  }
  std::string contents(const std::filesystem::path& p) {
    std::string out;
    EXPECT_FALSE(vonel::base::read_file(p, out, 1 << 20));
    return out;
  }
  std::filesystem::path dir_;
};
