// Files of a project besides its database: the backup before a migration, project.toml, leftover
// temporary files, paths read from the database, and file-name-safe names.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include <fmt/format.h>

#include "base/file.hpp"
#include "base/toml_read.hpp"
#include "base/path.hpp"
#include "base/utf8.hpp"
#include "corpus/project.hpp"
#include "corpus/project_toml.hpp"
#include "error/error.hpp"
#include "error/files.hpp"
#include "error/format.hpp"

namespace vonel::corpus {

namespace {

// Moves whatever is at `path` (a file, a symbolic link itself, a directory ...) to the first free
// name "<name>.earlier-<n>" beside it, where it is kept.
void set_aside_earlier(const fs::path& path) {
  for (int n = 1; n < 100000; ++n) {
    const fs::path aside = path.parent_path() / (path.filename().string() + ".earlier-" + std::to_string(n));
    std::error_code ec;
    if (fs::exists(fs::symlink_status(aside, ec))) continue;
    // rename() moves a link, never what it leads to; the project's lock keeps other takers out.
    fs::rename(path, aside, ec);
    if (ec == std::errc::no_such_file_or_directory) return;  // gone meanwhile
    files::check(ec);
    return;
  }
  throw EngineError::corpus("no free name to set aside " + path.string());
}

}  // namespace

void backup_corpus_db(db::Connection& conn, const fs::path& db_path, int64_t from_version) {
  conn.prepare("PRAGMA wal_checkpoint(TRUNCATE)").run();
  const fs::path backup = db_path.parent_path() / ("corpus.db.bak." + std::to_string(from_version));
  // The copy is made whole under a name of our own and its data reach the disk before it is
  // placed: an interrupted copy never shows as a backup.
  fs::path temporary;
  const int fd = base::open_temporary_beside(backup, temporary);
  if (fd < 0) throw EngineError::io(errno);
  ::close(fd);
  struct Remove {
    const fs::path& path;
    ~Remove() { ::unlink(path.c_str()); }
  } remove_temporary{temporary};
  files::check(base::copy_file_into(db_path, temporary));
  files::check(base::sync_file(temporary));
  // The backup is a new file: a hard link of the copy, which never follows a link at the name nor
  // replaces anything there. What holds the name already (an earlier backup of this version, a
  // link that may lead outside the project, anything else) is set aside and kept.
  // Its name reaches the disk before the migration that follows can commit.
  const auto placed = [&] { files::check(base::sync_directory(backup.parent_path())); };
  for (int attempt = 0; attempt < 16; ++attempt) {
    if (::link(temporary.c_str(), backup.c_str()) == 0) return placed();
    const int err = errno;
    if (err == EEXIST) {
      set_aside_earlier(backup);
      continue;
    }
    if (err != EPERM && err != ENOTSUP && err != EOPNOTSUPP && err != ENOSYS) throw EngineError::io(err);
    // A file system without hard links: the copy is renamed to the name once it is seen free.
    std::error_code ec;
    if (fs::exists(fs::symlink_status(backup, ec))) set_aside_earlier(backup);
    fs::rename(temporary, backup, ec);
    files::check(ec);
    return placed();
  }
  throw EngineError::corpus("could not place the backup " + backup.string() + ": its name keeps being taken");
}

void remove_stale_temporaries(const fs::path& root) {
  // Only the project's own folders: one that is a symbolic link (or lies behind one) may lead
  // anywhere, and nothing outside the project is removed.
  std::vector<fs::path> dirs;
  for (const char* sub : {"", "signals/original", "recipes"})
    if (base::is_real_folder(root, sub)) dirs.push_back(root / sub);
  std::error_code ec;
  if (base::is_real_folder(root, "signals/derived"))
    for (fs::directory_iterator it(root / "signals" / "derived", ec), end; !ec && it != end; it.increment(ec))
      if (it->is_directory(ec) && !it->is_symlink(ec)) dirs.push_back(it->path());  // one per bundle
  for (const fs::path& dir : dirs) {
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
      // Files of this process or of another live one may still be on their way.
      const auto owner = base::temporary_file_owner(it->path().filename().string());
      if (!owner || *owner == ::getpid() || pid_is_live(*owner)) continue;
      std::error_code ignored;
      fs::remove(it->path(), ignored);
    }
  }
}

std::string_view folder_path(ProjectFolder folder) {
  switch (folder) {
    case ProjectFolder::Recordings: return "signals/original";
    case ProjectFolder::Sidecars: return "signals/derived";
    case ProjectFolder::Root: return "";
    case ProjectFolder::Recipes: return "recipes";
  }
  return "";
}

namespace {

std::string folder_text(ProjectFolder folder) {
  return folder == ProjectFolder::Root ? "the project" : std::string(folder_path(folder)) + "/";
}

// ASCII letters compared without case, as some file systems compare names (a case-insensitive
// volume resolves "Signals/" to "signals/" without spelling it so).
bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return text.size() >= prefix.size() &&
         std::equal(prefix.begin(), prefix.end(), text.begin(), [&](char a, char b) { return lower(a) == lower(b); });
}

}  // namespace

fs::path Project::stored_path(std::string_view stored, ProjectFolder folder) const {
  // A file of the folder lies inside the project too: the wider check only picks the refusal.
  if (auto path = base::contained_file(root_, folder_path(folder), stored)) return *std::move(path);
  if (!base::contained_path(root_, stored))
    throw EngineError::corpus("path from the database lies outside the project: " + base::quoted(stored));
  throw EngineError::corpus(fmt::format("path from the database names no file of {}: {}", folder_text(folder),
                                        base::quoted(stored)));
}

EngineError no_file_of(std::string_view folder_text, std::string_view relative) {
  return EngineError::corpus(
      fmt::format("path of a project file names no file of {}: {}", folder_text, base::quoted(relative)));
}

fs::path Project::place_of(std::string_view relative, ProjectFolder folder) const {
  auto path = base::contained_file(root_, folder_path(folder), relative);
  if (!path) throw no_file_of(folder_text(folder), relative);
  return *std::move(path);
}

namespace {

// The final component of a stored path as SQL: what follows its last '/' (rtrim strips every
// character of the text but '/' from the end). Empty for a path ending in '/', which names no file.
std::string final_name_sql(std::string_view column) {
  return fmt::format("substr({0}, length(rtrim({0}, replace({0}, '/', ''))) + 1)", column);
}

// Rows that name a file through any spelling of its folders end in the file's own name; where
// names are compared without case, in another case of its letters (NOCASE folds ASCII letters).
std::string final_name_key(std::string_view column) { return final_name_sql(column) + " COLLATE NOCASE"; }

}  // namespace

void index_row_file_names(db::Connection& conn) {
  // Built from the database's own functions only, so that any program writing these tables keeps
  // the indexes up to date; they hold nothing the tables do not, and the schema version stays.
  // They only make the lookups fast: a database that cannot take them now (a file that cannot be
  // written, another program writing) opens as before and is searched without them.
  try {
    db::Transaction tx(conn);
    conn.execute("CREATE INDEX IF NOT EXISTS idx_bundle_file_name ON bundle(" +
                 final_name_key("audio_relative_path") + ")");
    conn.execute("CREATE INDEX IF NOT EXISTS idx_derived_signal_file_name ON derived_signal(" +
                 final_name_key("relative_path") + ")");
    tx.commit();
  } catch (const EngineError&) {
  }
}

bool Project::row_names(const fs::path& file) {
  // The stored text is no key: "signals//original/a.wav" is "signals/original/a.wav" on the disk.
  // A row can reach the file through another spelling of its folders, or through a link that ends
  // it: either way its path ends in the name of the entry that `file` ends in, or in the name of
  // the file that entry leads to. Only rows ending in one of those names are looked at.
  const std::optional<base::FileId> id = base::file_id(file);
  const fs::path place = base::resolved_place(file);
  const std::optional<fs::path> entry = base::entry_place(file);
  const std::string name = place.filename().string();
  const std::string entry_name = entry ? entry->filename().string() : name;
  static const std::string query = "SELECT audio_relative_path FROM bundle WHERE " +
                                   final_name_key("audio_relative_path") +
                                   " IN (?1, ?2) UNION ALL SELECT relative_path FROM derived_signal WHERE " +
                                   final_name_key("relative_path") + " IN (?1, ?2)";
  const std::vector<std::string> named =
      conn_.prepare(query).bind(name, entry_name).all([](const db::Row& r) { return r.get<std::string>(0); });
  for (const std::string& stored : named) {
    // Where nothing exists yet, the place the row's path would lead to.
    if (id ? base::file_id(root_ / stored) == id
           : base::resolved_place(root_ / base::normal_relative(stored)) == place)
      return true;
  }
  return false;
}

void Project::remove_row_file(std::string_view stored, ProjectFolder folder) {
  // The entry the path ends in, wherever its spelling of the folders leads (".", "..", links to
  // folders, an absolute path), and only when that entry is a file of the folder: a path that
  // leads elsewhere or names nothing removes nothing. A link at the end is removed, not the file
  // it leads to.
  const std::optional<fs::path> entry = base::entry_place(root_ / fs::path(stored));
  std::error_code ec;
  const fs::path real_root = fs::canonical(root_, ec);
  if (!entry || ec) return;
  const fs::path inside = entry->lexically_relative(real_root);
  if (inside.empty() || *inside.begin() == "..") return;
  const std::optional<fs::path> file = base::contained_file(real_root, folder_path(folder), inside.generic_string());
  if (!file || row_names(*file)) return;
  fs::remove(*file, ec);
}

namespace {

// The names of the project's own files at its root: the database and the files SQLite keeps
// beside it, the settings, the lock, and the backups taken before migrations with those set
// aside from their names.
bool own_root_name(std::string_view name) {
  for (std::string_view own : {"corpus.db", "corpus.db-journal", "corpus.db-wal", "corpus.db-shm", "project.toml",
                               ".vonel-lock"})
    if (name == own) return true;
  return name.starts_with("corpus.db.bak.");
}

// Whether the resolved place `place` is the folder signals/ of the project at `root`, or lies in it.
bool in_signals(const fs::path& place, const fs::path& root) {
  return starts_with_ignoring_case(place.generic_string() + "/",
                                   (base::resolved_place(root) / "signals").generic_string() + "/");
}

}  // namespace

void Project::refuse_own_file(const fs::path& destination) {
  auto refuse = [&] {
    throw EngineError::corpus("export would write over a file of the project: " + destination.string());
  };
  // By name, where the destination lies (resolved) in the root folder itself, whether or not the
  // file is there yet ("name/" and "name/." name it too) ...
  fs::path place = base::resolved_place(destination);
  while (!place.empty() && !place.has_filename() && place != place.root_path()) place = place.parent_path();
  if (own_root_name(place.filename().string()) && base::same_file(place.parent_path(), root_)) refuse();
  // ... and by identity, for a file of the root reached under another name (a hard link, a case
  // of the letters that the file system ignores).
  if (base::file_id(destination)) {
    std::error_code ec;
    for (fs::directory_iterator it(root_, ec), end; !ec && it != end; it.increment(ec))
      if (own_root_name(it->path().filename().string()) && base::same_file(destination, it->path())) refuse();
  }
  // The files that rows name and the engine uses lie, resolved, under signals/ (stored_path):
  // only a destination there can be one of them, and only then are the rows looked at.
  if (in_signals(place, root_) && row_names(destination)) refuse();
}

void Project::refuse_own_folder(const fs::path& destination) {
  refuse_own_file(destination);
  // A package is renamed into place over an empty folder: the root's, or one where recordings
  // and sidecars go (an empty signals/derived/bundle_7), would be replaced by it, and the
  // project's next write would land inside the package.
  if (base::same_file(destination, root_) || in_signals(base::resolved_place(destination), root_))
    throw EngineError::corpus("export would write into a folder of the project: " + destination.string());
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
  std::string text = files::read(p, kProjectTomlLimit);
  try {
    return base::parse_toml(text, p.string());
  } catch (const toml::parse_error& e) {
    throw EngineError::refdist("invalid project.toml: " + std::string(e.description()));
  }
}

void write_project_toml(const fs::path& root, std::string_view document) {
  files::write_atomic(root / "project.toml", document);
}

}  // namespace vonel::corpus
