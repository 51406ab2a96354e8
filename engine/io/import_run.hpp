// What every file import into a bundle shares: a scope that makes the whole import one
// transaction, and the processing run that records it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corpus/db.hpp"

namespace vonel::corpus {
class Project;
}

namespace vonel::io {

// The run's parameters: {"path":<the path's text>,"n_tiers":<count>}, in that key order and
// without spaces. The path's bytes are shown as UTF-8 (invalid sequences as U+FFFD) and quoted
// the JSON way, so that any file name gives a valid JSON text.
std::string import_parameters(const std::filesystem::path& path, size_t n_tiers);

// The whole import or nothing: the tiers, their annotations and the run go in together. While it
// lives, SQLite keeps its temporary files in memory: inside one long transaction every insert that
// fires a trigger keeps a statement journal, and on disk those cost more than the inserts
// themselves. The setting can only change outside a transaction; inside one it is left alone, and
// it is restored afterwards.
class ImportScope {
 public:
  explicit ImportScope(corpus::Project& project);
  ~ImportScope();
  ImportScope(const ImportScope&) = delete;
  ImportScope& operator=(const ImportScope&) = delete;

  // Records the import's processing run (kind dsp_algorithm, status ok, the new tiers as its
  // output) and commits everything.
  void commit(int64_t bundle_id, std::string_view processor_id, const std::filesystem::path& path,
              size_t n_tiers, const std::vector<int64_t>& tier_ids);

 private:
  class TempStoreInMemory {
   public:
    explicit TempStoreInMemory(corpus::db::Connection& conn);
    ~TempStoreInMemory();
    TempStoreInMemory(const TempStoreInMemory&) = delete;
    TempStoreInMemory& operator=(const TempStoreInMemory&) = delete;

   private:
    corpus::db::Connection& conn_;
    std::optional<int64_t> previous_;
  };

  corpus::Project& project_;
  TempStoreInMemory temp_store_;
  corpus::db::Transaction tx_;
};

}  // namespace vonel::io
