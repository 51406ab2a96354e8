// Bundles: recordings copied into signals/original/ and registered with their audio header.
#include <system_error>

#include "base/utf8.hpp"
#include "corpus/project.hpp"
#include "corpus/row_file.hpp"
#include "error/error.hpp"
#include "error/files.hpp"

namespace vonel::corpus {

namespace {

const std::string kBundleColumns = base::column_list(kBundleFields);

Bundle row_to_bundle(const db::Row& r) { return db::read_record(r, kBundleFields); }

// The path's final component; none when it ends in "..", at a root, or names nothing at all.
// Trailing separators and "." components do not count as components.
std::optional<fs::path> final_component(const fs::path& p) {
  std::optional<fs::path> last;
  for (const fs::path& part : p)
    if (!part.empty() && part != ".") last = part;
  if (!last || *last == ".." || last->has_root_directory() || last->has_root_name()) return std::nullopt;
  return last;
}

}  // namespace

int64_t Project::add_bundle(std::string_view name, const fs::path& source_audio_path) {
  return add_bundle_with(BundleSpec{std::string(name), std::nullopt, std::nullopt, std::nullopt},
                         source_audio_path);
}

int64_t Project::add_bundle_with(const BundleSpec& spec, const fs::path& source_audio_path) {
  // A file that would not decode is refused before anything is written, and the row counts the
  // frames that decoding would give; both come from the header and the data chunk's length
  // against the file, without converting a sample.
  const audio::AudioProbe source = audio::Audio::check_decodable(source_audio_path);
  auto file_name = final_component(source_audio_path);
  if (!file_name) throw EngineError::corpus("source path has no filename");
  // The row can only hold UTF-8, so a file name that is not valid UTF-8 is stored with U+FFFD in
  // place of its bad bytes; the copy takes that same name, so that row and file always agree.
  const std::string relative = "signals/original/" + base::utf8_lossy(file_name->native());
  RowFile file(*this, ProjectFolder::Recordings, relative);
  if (file.taken()) throw EngineError::corpus("destination already exists: " + file.destination().string());
  file.copy_from(source_audio_path);
  return commit_with_file(*this, file, [&] {
    return insert_bundle_row(spec.name, file.relative(), source.sample_rate, source.channels, source.n_frames,
                             spec.session_id, spec.speaker_id, spec.extra);
  });
}

int64_t Project::insert_bundle_row(std::string_view name, std::string_view audio_relative_path,
                                   uint32_t sample_rate, uint16_t channels, uint64_t n_frames,
                                   std::optional<int64_t> session_id,
                                   std::optional<int64_t> speaker_id,
                                   const std::optional<std::string>& extra) {
  return conn_
      .prepare("INSERT INTO bundle (name, audio_relative_path, sample_rate, channels, n_frames, session_id, "
               "speaker_id, extra) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8) RETURNING id")
      .bind(name, audio_relative_path, sample_rate, channels, static_cast<int64_t>(n_frames), session_id,
            speaker_id, extra)
      .one<int64_t>();
}

Bundle Project::bundle(int64_t id) {
  return conn_.prepare("SELECT " + kBundleColumns + " FROM bundle WHERE id = ?1")
      .bind(id)
      .one(row_to_bundle);
}

std::vector<Bundle> Project::bundles() {
  return conn_.prepare("SELECT " + kBundleColumns + " FROM bundle ORDER BY id").all(row_to_bundle);
}

audio::Audio Project::load_audio(int64_t bundle_id) {
  auto relative = conn_.prepare("SELECT audio_relative_path FROM bundle WHERE id = ?1")
                      .bind(bundle_id)
                      .one<std::string>();
  return audio::Audio::from_wav_path(files_.stored_path(relative, ProjectFolder::Recordings));
}

void Project::rename_bundle(int64_t bundle_id, std::string_view name) {
  const std::string_view trimmed = base::trim_unicode_space(name);
  if (trimmed.empty()) throw EngineError::corpus("bundle name must not be empty");
  if (conn_.execute("UPDATE bundle SET name = ?1 WHERE id = ?2", trimmed, bundle_id) == 0)
    throw EngineError::corpus("no bundle with id " + std::to_string(bundle_id));
}

void Project::delete_bundle(int64_t bundle_id) {
  auto relative = conn_.prepare("SELECT audio_relative_path FROM bundle WHERE id = ?1")
                      .bind(bundle_id)
                      .optional<std::string>();
  if (!relative) return;
  std::optional<base::Entry> gone;
  {
    db::Transaction tx(conn_);
    conn_.execute("DELETE FROM derived_signal WHERE tier_id IN (SELECT id FROM tier WHERE bundle_id = ?1)",
                  bundle_id);
    for (const char* table : {"annotation_interval", "annotation_point", "annotation_reference"})
      conn_.execute(std::string("DELETE FROM ") + table +
                        " WHERE tier_id IN (SELECT id FROM tier WHERE bundle_id = ?1)",
                    bundle_id);
    conn_.execute("DELETE FROM tier WHERE bundle_id = ?1", bundle_id);
    conn_.execute("DELETE FROM processing_run WHERE bundle_id = ?1", bundle_id);
    conn_.execute("DELETE FROM bundle WHERE id = ?1", bundle_id);
    // Which file goes is judged before the commit, so that a failure to judge undoes the delete
    // and a committed delete has nothing left that can fail.
    gone = files_.row_file_to_remove(*relative, ProjectFolder::Recordings);
    tx.commit();
  }
  // The rows are gone for good; a file that cannot be removed only wastes space.
  ProjectFiles::remove_row_file(gone);
}

}  // namespace vonel::corpus
