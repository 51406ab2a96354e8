// Helpers shared by the corpus tests: a temporary directory, databases stopped at an older schema
// version, whole-file reads.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "corpus/db.hpp"
#include "corpus/migrations.hpp"

namespace corpus_test {

namespace fs = std::filesystem;
namespace db = vonel::corpus::db;

// A fresh directory, removed with everything in it when the object goes.
class TempDir {
 public:
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "vonel_corpus_XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) std::abort();
    path_ = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }
  fs::path operator/(const char* name) const { return path_ / name; }

 private:
  fs::path path_;
};

inline std::string read_all(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), {}};
}

inline void write_all(const fs::path& p, const std::string& bytes) {
  std::ofstream f(p, std::ios::binary);
  f << bytes;
}

// A database that went through the first `version` migrations only, as one written by an older
// engine, with its project row.
inline db::Connection database_at(const fs::path& db_path, int64_t version) {
  db::Connection c = db::Connection::open(db_path);
  vonel::corpus::migrations::run_until(c, version);
  c.execute("INSERT INTO project (id, name) VALUES (1, 'old')");
  return c;
}

// The project directory `root` holding such a database.
inline void project_at(const fs::path& root, int64_t version) {
  fs::create_directories(root);
  database_at(root / "corpus.db", version);
}

inline int64_t version_of(const fs::path& db_path) {
  db::Connection c = db::Connection::open(db_path);
  return vonel::corpus::migrations::current_db_version(c);
}

}  // namespace corpus_test
