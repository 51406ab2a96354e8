// Files of a project besides its database: the backup before a migration, project.toml, and
// file-name-safe names.
#include "base/utf8.hpp"
#include "corpus/project.hpp"
#include "corpus/project_toml.hpp"
#include "error/error.hpp"
#include "error/files.hpp"

namespace vonel::corpus {

void backup_corpus_db(db::Connection& conn, const fs::path& db_path, int64_t from_version) {
  conn.prepare("PRAGMA wal_checkpoint(TRUNCATE)").run();
  fs::path backup = db_path.parent_path() / ("corpus.db.bak." + std::to_string(from_version));
  std::error_code ec;
  fs::copy_file(db_path, backup, fs::copy_options::overwrite_existing, ec);
  if (ec) throw EngineError::io(ec);
}

std::string sanitize_filename(std::string_view name) {
  if (name.empty()) return "_";
  std::string out;
  out.reserve(name.size());
  for (size_t i = 0; i < name.size();) {
    auto c = static_cast<unsigned char>(name[i]);
    if (c >= 0x80) {
      // One '_' per character, however many bytes it takes.
      out.push_back('_');
      uint32_t cp;
      base::decode_utf8(name, i, cp);
      continue;
    }
    ++i;
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '.') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('_');
    }
  }
  return out;
}

toml::table read_project_toml(const fs::path& root) {
  const fs::path p = root / "project.toml";
  std::error_code ec;
  if (!fs::exists(fs::status(p, ec)) || ec) return toml::table{};
  std::string text = files::read(p);
  try {
    return toml::parse(text, p.string());
  } catch (const toml::parse_error& e) {
    throw EngineError::refdist("invalid project.toml: " + std::string(e.description()));
  }
}

}  // namespace vonel::corpus
