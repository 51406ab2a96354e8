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

// The whole import or nothing: the tiers, their annotations and the run go in together, as one
// unit (a savepoint when the caller already has one open).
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
  corpus::Project& project_;
  corpus::db::Transaction tx_;
};

}  // namespace vonel::io
