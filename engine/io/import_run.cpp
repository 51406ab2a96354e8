#include "io/import_run.hpp"

#include "base/json.hpp"
#include "base/utf8.hpp"
#include "corpus/project.hpp"
#include "error/error.hpp"

namespace vonel::io {

namespace {
constexpr int64_t kTempStoreMemory = 2;
}

std::string import_parameters(const std::filesystem::path& path, size_t n_tiers) {
  nlohmann::ordered_json params;
  params["path"] = base::utf8_lossy(path.string());
  params["n_tiers"] = n_tiers;
  return base::json_text(params);
}

ImportScope::TempStoreInMemory::TempStoreInMemory(corpus::db::Connection& conn) : conn_(conn) {
  if (conn_.in_transaction()) return;
  previous_ = conn_.prepare("PRAGMA temp_store").one<int64_t>();
  if (*previous_ != kTempStoreMemory) conn_.execute_batch("PRAGMA temp_store = 2");
}

ImportScope::TempStoreInMemory::~TempStoreInMemory() {
  if (!previous_ || *previous_ == kTempStoreMemory) return;
  try {
    conn_.execute_batch("PRAGMA temp_store = " + std::to_string(*previous_));
  } catch (const EngineError&) {
    // Only speed depends on it; the import's own outcome stands.
  }
}

ImportScope::ImportScope(corpus::Project& project)
    : project_(project), temp_store_(project.conn()), tx_(project.conn()) {}

ImportScope::~ImportScope() = default;

void ImportScope::commit(int64_t bundle_id, std::string_view processor_id,
                         const std::filesystem::path& path, size_t n_tiers,
                         const std::vector<int64_t>& tier_ids) {
  corpus::ProcessingRunSpec run;
  run.bundle_id = bundle_id;
  run.kind = corpus::ProcessingRunKind::DspAlgorithm;
  run.processor_id = std::string(processor_id);
  run.status = corpus::ProcessingRunStatus::Ok;
  run.parameters = import_parameters(path, n_tiers);
  run.output_tier_ids = tier_ids;
  project_.record_processing_run(run);
  tx_.commit();
}

}  // namespace vonel::io
