#include "storage/dense_tier.hpp"

#include <cmath>
#include <functional>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "base/file.hpp"
#include "base/number_text.hpp"
#include "corpus/row_file.hpp"
#include "error/error.hpp"
#include "error/files.hpp"

namespace vonel::storage {

namespace {

using corpus::DerivedSignal;
using corpus::Project;
using corpus::Tier;
using corpus::TierType;

// A sidecar replaced behind the project's back (another tool rewrote it) must still be the one its
// row describes: a file of another length or width is refused rather than read as the tier.
void check_shape(const DerivedSignal& row, size_t rows, size_t cols) {
  if (static_cast<int64_t>(rows) == row.n_frames && static_cast<int64_t>(cols) == row.n_dims) return;
  throw EngineError::corpus(fmt::format(
      "sidecar {} holds {} frames of {} values, but its derived_signal row says {} frames of {}",
      row.relative_path, rows, cols, row.n_frames, row.n_dims));
}

// The sidecar file that a derived_signal row names, checked to lie under signals/derived/.
fs::path sidecar_file(const Project& project, const DerivedSignal& row) {
  return project.files().stored_path(row.relative_path, corpus::ProjectFolder::Sidecars);
}

DerivedSignal read_row(const corpus::db::Row& r) { return corpus::db::read_record(r, corpus::kDerivedSignalFields); }

const std::string kSelectDerivedSignal =
    "SELECT " + base::column_list(corpus::kDerivedSignalFields) + " FROM derived_signal WHERE tier_id = ?1";

[[noreturn]] void wrong_type(const Tier& tier, TierType expected) {
  throw EngineError::corpus(
      fmt::format("tier {} is type {}; expected {}", tier.id, tier.type.name(), expected.name()));
}

// The tier that a write may fill: of the expected type and without a sidecar yet.
Tier writable_tier(Project& project, int64_t tier_id, TierType expected, double sample_rate_hz) {
  Tier tier = project.get_tier(tier_id);
  if (!(tier.type == expected)) wrong_type(tier, expected);
  if (derived_signal(project, tier_id))
    throw EngineError::corpus(fmt::format(
        "tier {} already has a derived_signal sidecar; rewrites land in a follow-up slice", tier_id));
  // SQLite stores a NaN REAL as NULL, so the row would read back without a rate.
  if (std::isnan(sample_rate_hz))
    throw EngineError::corpus(fmt::format("tier {}: sample_rate_hz must be a number, not NaN", tier_id));
  // Samples are placed in time at index / rate: no other rate places them anywhere.
  if (!(sample_rate_hz > 0) || std::isinf(sample_rate_hz))
    throw EngineError::corpus(fmt::format("tier {}: sample_rate_hz must be positive and finite, got {}",
                                          tier_id, base::shortest(sample_rate_hz)));
  return tier;
}

std::optional<int64_t> registered_to(Project& project, const std::string& relative_path) {
  return project.conn()
      .prepare("SELECT tier_id FROM derived_signal WHERE relative_path = ?1")
      .bind(relative_path)
      .optional<int64_t>();
}

// signals/derived/bundle_<bundle id>/<sanitised tier name>.parquet. Two tiers of a bundle can come
// to the same name (names that sanitise alike, or a tier renamed after its write while a new
// tier takes the old name); a file that another tier's row registers is never overwritten: the
// later tier's file takes its id as well, and its row records that path.
std::string sidecar_relative_path(Project& project, const Tier& tier) {
  const std::string dir = fmt::format("signals/derived/bundle_{}/", tier.bundle_id);
  const std::string name = corpus::sanitize_filename(tier.name);
  const std::string plain = dir + name + ".parquet";
  const std::optional<int64_t> holder = registered_to(project, plain);
  if (!holder) return plain;
  const std::string distinct = fmt::format("{}{}.tier-{}.parquet", dir, name, tier.id);
  if (const std::optional<int64_t> other = registered_to(project, distinct))
    throw EngineError::corpus(
        fmt::format("sidecar path {} is already registered to tier {}", distinct, *other));
  return distinct;
}

// Writes the tier's sidecar through `write` and registers it, as one unit with its row
// (corpus/row_file.hpp): a temporary file beside its place, then the row and the rename in one
// transaction.
int64_t write_sidecar(Project& project, const Tier& tier, int64_t n_frames, int64_t n_dims,
                      double sample_rate_hz, const char* dtype,
                      const std::function<void(const fs::path&)>& write,
                      const std::function<void(int64_t)>& before_commit = {}) {
  // The bundle's folder is made here when missing (RowFile: corpus/row_file.hpp).
  corpus::RowFile file(project, corpus::ProjectFolder::Sidecars, sidecar_relative_path(project, tier));
  // The temporary name is taken first (created exclusively, so no other file is ever written
  // through it); the writer then fills the file.
  if (const std::error_code taken = file.create()) throw EngineError::io(taken);
  write(file.temporary());
  return corpus::commit_with_file(project, file, [&] {
    const int64_t id =
        project.conn()
            .prepare("INSERT INTO derived_signal (tier_id, relative_path, n_frames, n_dims, "
                     "sample_rate_hz, dtype) VALUES (?1, ?2, ?3, ?4, ?5, ?6) RETURNING id")
            .bind(tier.id, file.relative(), n_frames, n_dims, sample_rate_hz, std::string(dtype))
            .one<int64_t>();
    if (before_commit) before_commit(id);
    return id;
  });
}

}  // namespace

std::optional<DerivedSignal> derived_signal(Project& project, int64_t tier_id) {
  return project.conn()
      .prepare(kSelectDerivedSignal)
      .bind(tier_id)
      .optional(read_row);
}

std::optional<fs::path> dense_path(Project& project, int64_t tier_id) {
  std::optional<DerivedSignal> row = derived_signal(project, tier_id);
  if (!row) return std::nullopt;
  return sidecar_file(project, *row);
}

DerivedSignal expect_derived_signal(Project& project, int64_t tier_id, TierType expected) {
  const Tier tier = project.get_tier(tier_id);
  if (!(tier.type == expected)) wrong_type(tier, expected);
  std::optional<DerivedSignal> row = derived_signal(project, tier_id);
  if (!row)
    throw EngineError::corpus(
        fmt::format("no derived_signal sidecar for tier {}; call write_* first", tier_id));
  return std::move(*row);
}

int64_t write_continuous_numeric(Project& project, int64_t tier_id, std::span<const double> samples,
                                 double sample_rate_hz) {
  const Tier tier = writable_tier(project, tier_id, TierType::ContinuousNumeric, sample_rate_hz);
  return write_sidecar(project, tier, static_cast<int64_t>(samples.size()), 1, sample_rate_hz, "f64",
                       [&](const fs::path& path) { dense::write_continuous_numeric(path, samples); });
}

int64_t write_continuous_vector(Project& project, int64_t tier_id, const dense::MatrixView& frames,
                                double sample_rate_hz, const std::function<void(int64_t)>& before_commit) {
  const Tier tier = writable_tier(project, tier_id, TierType::ContinuousVector, sample_rate_hz);
  return write_sidecar(project, tier, static_cast<int64_t>(frames.rows),
                       static_cast<int64_t>(frames.cols), sample_rate_hz, "f64",
                       [&](const fs::path& path) { dense::write_continuous_vector(path, frames); },
                       before_commit);
}

int64_t write_categorical_sampled(Project& project, int64_t tier_id,
                                  std::span<const std::string> labels, double sample_rate_hz) {
  const Tier tier = writable_tier(project, tier_id, TierType::CategoricalSampled, sample_rate_hz);
  return write_sidecar(project, tier, static_cast<int64_t>(labels.size()), 1, sample_rate_hz, "utf8",
                       [&](const fs::path& path) { dense::write_categorical_sampled(path, labels); });
}

std::vector<double> read_continuous_numeric(Project& project, int64_t tier_id) {
  const DerivedSignal row = expect_derived_signal(project, tier_id, TierType::ContinuousNumeric);
  std::vector<double> samples = dense::read_continuous_numeric(sidecar_file(project, row));
  check_shape(row, samples.size(), 1);
  return samples;
}

dense::Matrix read_continuous_vector(Project& project, int64_t tier_id) {
  const DerivedSignal row = expect_derived_signal(project, tier_id, TierType::ContinuousVector);
  dense::Matrix frames = dense::read_continuous_vector(sidecar_file(project, row));
  check_shape(row, frames.rows, frames.cols);
  return frames;
}

std::vector<std::string> read_categorical_sampled(Project& project, int64_t tier_id) {
  const DerivedSignal row = expect_derived_signal(project, tier_id, TierType::CategoricalSampled);
  std::vector<std::string> labels = dense::read_categorical_sampled(sidecar_file(project, row));
  check_shape(row, labels.size(), 1);
  return labels;
}

}  // namespace vonel::storage
