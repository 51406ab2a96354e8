/*
 * Ties a file import to one transaction that begins with the scope's construction and ends in
 * commit, which also stores the processing run describing the import. Tiers have to be created
 * between the two, because the run lists their ids.
 */
#include "io/import_run.hpp"

#include "base/json.hpp"
#include "base/utf8.hpp"
#include "corpus/project.hpp"

namespace vonel::io {

std::string import_parameters(const std::filesystem::path& path, size_t n_tiers) {
  nlohmann::ordered_json params;
  params["path"] = base::utf8_lossy(path.string());
  params["n_tiers"] = n_tiers;
  return base::json_text(params);
}

ImportScope::ImportScope(corpus::Project& project)
    : project_(project), tx_(project.conn()) {}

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
  // Recorded while the transaction is still open, so the run and the tiers it names become
  // permanent together.
  project_.record_processing_run(run);
  tx_.commit();
}

}  // namespace vonel::io
