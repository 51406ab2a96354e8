// Files of a project besides its database: the backup before a migration, project.toml, leftover
// temporary files, paths read from the database, and file-name-safe names.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <tuple>
#include <vector>

#include <fmt/format.h>

#include "base/file.hpp"
#include "base/folder.hpp"
#include "base/toml_read.hpp"
#include "base/path.hpp"
#include "base/utf8.hpp"
#include "corpus/project.hpp"
#include "corpus/project_files.hpp"
#include "corpus/project_toml.hpp"
#include "error/error.hpp"
#include "error/files.hpp"
#include "error/format.hpp"

namespace vonel::corpus {

namespace {

// Moves whatever is at the entry `name` of `folder` (a file, a symbolic link itself, a directory
// ...) to the first free name "<name>.earlier-<n>" beside it, where it is kept.
void set_aside_earlier(const base::Folder& folder, const std::string& name) {
  for (int n = 1; n < 100000; ++n) {
    const std::string aside = name + ".earlier-" + std::to_string(n);
    if (folder.stat(aside, false)) continue;
    // renameat() moves a link, never what it leads to; the project's lock keeps other takers out.
    const std::error_code ec = folder.rename(name, aside);
    if (ec == std::errc::no_such_file_or_directory) return;  // gone meanwhile
    files::check(ec);
    return;
  }
  throw EngineError::corpus("no free name to set aside " + name);
}

}  // namespace

void backup_corpus_db(db::Connection& conn, const fs::path& db_path, int64_t from_version) {
  conn.prepare("PRAGMA wal_checkpoint(TRUNCATE)").run();
  // The database's folder is opened once: the copy, its placing and the set-aside of what held the
  // name all go through that handle.
  base::Folder folder;
  files::check(base::Folder::open(db_path.parent_path(), folder));
  const std::string backup = "corpus.db.bak." + std::to_string(from_version);
  // The copy is made whole under a name of our own and its data reach the disk before it is
  // placed: an interrupted copy never shows as a backup.
  std::string temporary;
  const int fd = base::open_temporary_in(folder, backup, temporary);
  if (fd < 0) throw EngineError::io(errno);
  ::close(fd);
  struct Remove {
    const base::Folder& folder;
    const std::string& name;
    ~Remove() { std::ignore = folder.remove(name); }
  } remove_temporary{folder, temporary};
  const fs::path through = folder.path_through().value_or(db_path.parent_path()) / temporary;
  files::check(base::copy_file_into(db_path, through));
  files::check(base::sync_file(through));
  // The backup is a new file: a hard link of the copy, which never follows a link at the name nor
  // replaces anything there. What holds the name already (an earlier backup of this version, a
  // link that may lead outside the project, anything else) is set aside and kept.
  // Its name reaches the disk before the migration that follows can commit.
  const auto placed = [&] { files::check(folder.sync()); };
  for (int attempt = 0; attempt < 16; ++attempt) {
    if (::linkat(folder.fd(), temporary.c_str(), folder.fd(), backup.c_str(), 0) == 0) return placed();
    const int err = errno;
    if (err == EEXIST) {
      set_aside_earlier(folder, backup);
      continue;
    }
    if (err != EPERM && err != ENOTSUP && err != EOPNOTSUPP && err != ENOSYS) throw EngineError::io(err);
    // A file system without hard links: the copy is renamed to the name once it is seen free.
    if (folder.stat(backup, false)) set_aside_earlier(folder, backup);
    files::check(folder.rename(temporary, backup));
    return placed();
  }
  throw EngineError::corpus("could not place the backup " + (db_path.parent_path() / backup).string() +
                            ": its name keeps being taken");
}

namespace {

// The project's folder at `relative`, reached from the root without following a link: a folder that
// is a link (or lies behind one) leads outside the project's own tree.
bool open_own_folder(const base::Folder& root, std::string_view relative, base::Folder& out) {
  if (root.duplicate(out)) return false;
  for (const fs::path& part : fs::path(relative)) {
    base::Folder inner;
    if (out.open_child(part.string(), inner)) return false;
    out = std::move(inner);
  }
  return true;
}

}  // namespace

void remove_stale_temporaries(const fs::path& root_path) {
  // Only the project's own folders, each reached from the root without following a link (one
  // that is a link may lead anywhere, and nothing outside the project is removed), and each
  // leftover removed through the handle of the folder it was found in.
  base::Folder root;
  if (base::Folder::open(root_path, root)) return;
  std::vector<base::Folder> dirs;
  for (const char* sub : {"", "signals/original", "recipes"})
    if (base::Folder dir; open_own_folder(root, sub, dir)) dirs.push_back(std::move(dir));
  std::vector<base::Folder::Name> names;
  if (base::Folder derived; open_own_folder(root, "signals/derived", derived) && !derived.names(names))
    for (const base::Folder::Name& e : names)  // one folder per bundle
      if (base::Folder dir; e.is_folder && !derived.open_child(e.name, dir)) dirs.push_back(std::move(dir));
  for (const base::Folder& dir : dirs) {
    if (dir.names(names)) continue;
    for (const base::Folder::Name& e : names) {
      // Files of this process or of another live one may still be on their way.
      const auto owner = base::temporary_file_owner(e.name);
      if (e.is_folder || !owner || *owner == ::getpid() || pid_is_live(*owner)) continue;
      std::ignore = dir.remove(e.name);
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

}  // namespace

namespace {

// A path stored with a NUL in it names no file: the system would stop reading it at the NUL and
// reach another file, the one that a row without the rest names. Such a path is read as naming
// nothing, by every reader and by the lookup of the rows that name a file alike.
bool holds_nul(std::string_view stored) { return stored.find('\0') != std::string_view::npos; }

}  // namespace

fs::path ProjectFiles::stored_path(std::string_view stored, ProjectFolder folder) const {
  if (holds_nul(stored))
    throw EngineError::corpus(fmt::format("path from the database names no file of {}: {}", folder_text(folder),
                                          base::quoted(stored)));
  // A file of the folder lies inside the project too: the wider check only picks the refusal.
  if (auto path = base::contained_file(*root_, folder_path(folder), stored)) return *std::move(path);
  if (!base::contained_path(*root_, stored))
    throw EngineError::corpus("path from the database lies outside the project: " + base::quoted(stored));
  throw EngineError::corpus(fmt::format("path from the database names no file of {}: {}", folder_text(folder),
                                        base::quoted(stored)));
}

EngineError no_file_of(std::string_view folder_text, std::string_view relative) {
  return EngineError::corpus(
      fmt::format("path of a project file names no file of {}: {}", folder_text, base::quoted(relative)));
}

fs::path ProjectFiles::place_of(std::string_view relative, ProjectFolder folder) const {
  auto path = holds_nul(relative) ? std::nullopt : base::contained_file(*root_, folder_path(folder), relative);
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

// Whether the stored path in `column` lies where the engine puts its files of `folder`, spelled as
// the engine spells it: a recording directly in signals/original/, a sidecar directly in a folder
// signals/derived/bundle_<n>/, without another separator, "." or ".." component. Two such paths
// reach one file only when they are one text (in one case of the letters where the file system
// ignores it), since the engine's folders are folders, not links; every other spelling can lead
// anywhere and is resolved. As SQL, the same text in the partial index and in the query that it
// serves.
std::string engine_layout_sql(ProjectFolder folder, std::string_view c) {
  if (folder == ProjectFolder::Recordings)
    return fmt::format("(substr({0}, 1, 17) = 'signals/original/' AND instr(substr({0}, 18), '/') = 0 AND "
                       "substr({0}, 18) NOT IN ('', '.', '..'))",
                       c);
  // After "signals/derived/bundle_": digits, one '/', then the file's name.
  return fmt::format(
      "(substr({0}, 1, 23) = 'signals/derived/bundle_' AND instr(substr({0}, 24), '/') > 1 AND "
      "ltrim(substr({0}, 24, instr(substr({0}, 24), '/') - 1), '0123456789') = '' AND "
      "instr(substr({0}, 24 + instr(substr({0}, 24), '/')), '/') = 0 AND "
      "substr({0}, 24 + instr(substr({0}, 24), '/')) NOT IN ('', '.', '..'))",
      c);
}

struct RowTable {
  const char* table;
  const char* column;
  ProjectFolder folder;
};
constexpr RowTable kRowTables[] = {{"bundle", "audio_relative_path", ProjectFolder::Recordings},
                                   {"derived_signal", "relative_path", ProjectFolder::Sidecars}};

// The stored paths of the rows whose path ends in `name` or `other_name`, those holding a NUL
// left out: they name no file.
std::vector<std::string> rows_ending_in(db::Connection& conn, const std::string& name,
                                        const std::string& other_name) {
  static const std::string query = [] {
    std::string q;
    for (const RowTable& t : kRowTables) {
      if (!q.empty()) q += " UNION ALL ";
      q += fmt::format("SELECT {1} FROM {0} WHERE {2} IN (?1, ?2)", t.table, t.column, final_name_key(t.column));
    }
    return q;
  }();
  std::vector<std::string> named =
      conn.prepare(query).bind(name, other_name).all([](const db::Row& r) { return r.get<std::string>(0); });
  std::erase_if(named, [](const std::string& stored) { return holds_nul(stored); });
  return named;
}

std::optional<base::FileId> id_of(const std::optional<struct stat>& st) {
  if (!st) return std::nullopt;
  return base::FileId{st->st_dev, st->st_ino};
}

// The text of the symbolic link `name` of `folder`, or none when that is no link.
std::optional<std::string> link_text(const base::Folder& folder, const std::string& name) {
  std::string text(4096, '\0');
  const ssize_t n = ::readlinkat(folder.fd(), name.c_str(), text.data(), text.size());
  if (n < 0 || static_cast<size_t>(n) >= text.size()) return std::nullopt;
  text.resize(static_cast<size_t>(n));
  return text;
}

}  // namespace

void index_row_file_names(db::Connection& conn) {
  // Built from the database's own functions only, so that any program writing these tables keeps
  // the indexes up to date; they hold nothing the tables do not, and the schema version stays.
  // They only make the lookups fast: a database that cannot take them now (a file that cannot be
  // written, another program writing) opens as before and is searched without them.
  try {
    db::Transaction tx(conn);
    // By the final name of each row's path; and for the files of rows in the engine's own layout,
    // the rows of one text and the few rows spelled otherwise.
    for (const RowTable& t : kRowTables) {
      conn.execute(fmt::format("CREATE INDEX IF NOT EXISTS idx_{0}_file_name ON {0}({1})", t.table,
                               final_name_key(t.column)));
      conn.execute(fmt::format("CREATE INDEX IF NOT EXISTS idx_{0}_path_nocase ON {0}({1} COLLATE NOCASE)",
                               t.table, t.column));
      conn.execute(fmt::format("CREATE INDEX IF NOT EXISTS idx_{0}_other_file_name ON {0}({1}) WHERE NOT {2}",
                               t.table, final_name_key(t.column), engine_layout_sql(t.folder, t.column)));
    }
    tx.commit();
  } catch (const EngineError&) {
  }
}

namespace {

// The stored paths of the rows that can name the file of a row whose path `stored` lies in the
// engine's layout: those of the same text (in any case of the letters), and those ending in the
// file's name that are spelled otherwise (through the partial indexes of index_row_file_names).
std::vector<std::string> rows_beside_layout(db::Connection& conn, std::string_view stored, const std::string& name) {
  static const std::string query = [] {
    std::string q;
    for (const RowTable& t : kRowTables) {
      if (!q.empty()) q += " UNION ALL ";
      q += fmt::format("SELECT {1} FROM {0} WHERE {1} = ?1 COLLATE NOCASE UNION ALL SELECT {1} FROM {0} WHERE {2} = ?2 "
                       "AND NOT {3}",
                       t.table, t.column, final_name_key(t.column), engine_layout_sql(t.folder, t.column));
    }
    return q;
  }();
  std::vector<std::string> named =
      conn.prepare(query).bind(stored, name).all([](const db::Row& r) { return r.get<std::string>(0); });
  std::erase_if(named, [](const std::string& path) { return holds_nul(path); });
  return named;
}

bool in_engine_layout(db::Connection& conn, std::string_view stored, ProjectFolder folder) {
  // Judged by the very SQL that the partial indexes hold, so that both always agree.
  return conn.prepare("SELECT " + engine_layout_sql(folder, "?1")).bind(stored).one<int64_t>() != 0;
}

}  // namespace

bool ProjectFiles::row_names(const base::Folder& root, const base::Folder& folder, const std::string& name,
                             const std::optional<std::string>& known, std::optional<ProjectFolder> layout) {
  // The stored text is no key: "signals//original/a.wav" is "signals/original/a.wav" on the disk.
  // A row can reach the entry through another spelling of its folders, or through a link that
  // ends it: either way its path ends in the entry's name or in the name of what a link there
  // leads to, and only those rows are looked at, each resolved from the root's handle. When
  // `known` lies in the engine's layout and names a file with no other name (neither a link nor a
  // file of several hard links), only the rows of its text and those spelled otherwise can name it.
  const std::optional<struct stat> st = folder.stat(name, false);
  const std::optional<base::FileId> id = id_of(folder.stat(name, true));
  const std::optional<std::string> link = link_text(folder, name);
  const std::string led_to = link ? fs::path(*link).filename().string() : name;
  const bool beside_layout = known && layout && st && S_ISREG(st->st_mode) && st->st_nlink == 1 &&
                             in_engine_layout(*conn_, *known, *layout);
  for (const std::string& stored :
       beside_layout ? rows_beside_layout(*conn_, *known, name) : rows_ending_in(*conn_, name, led_to)) {
    const std::string normal = base::normal_relative(stored);
    // The same text names the same file: nothing to resolve.
    if (known && normal == *known) return true;
    if (id) {
      if (id_of(root.stat(normal, true)) == id) return true;
      continue;
    }
    // Where nothing exists yet, the place the row's path would lead to: its folder and its name.
    const fs::path path(normal);
    if (path.filename() == name &&
        id_of(path.has_parent_path() ? root.stat(path.parent_path().string(), true) : std::nullopt) == folder.id())
      return true;
  }
  return false;
}

namespace {

// Whether the entry `name` of `folder` is a file of the folder `own` (or one inside it, below the
// project's `root`): a regular file, or a link whose target is one and lies there too. A link is
// followed only to see where it leads; nothing is done through it.
bool is_file_of(const base::FileId& root, const base::FileId& own, const base::Folder& folder,
                const std::string& name) {
  const std::optional<struct stat> st = folder.stat(name, true);
  if (!st || !S_ISREG(st->st_mode)) return false;
  const std::optional<std::string> link = link_text(folder, name);
  if (!link) return true;
  base::Entry led_to;
  const fs::path target(*link);
  if (target.is_absolute() ? base::open_entry(target, led_to)
                           : folder.open_child(target.has_parent_path() ? target.parent_path().string() : ".",
                                               led_to.folder, true))
    return false;
  return led_to.folder.lies_in(own, root) == true;
}

}  // namespace

std::optional<base::Entry> ProjectFiles::row_file_to_remove(std::string_view stored, ProjectFolder folder) {
  // The entry the path ends in, wherever its spelling of the folders leads: its folder is opened
  // once and must be, by identity, the project's folder or one inside it.
  if (holds_nul(stored)) return std::nullopt;
  base::Folder root, own;
  if (base::Folder::open(*root_, root) || !open_own_folder(root, folder_path(folder), own)) return std::nullopt;
  base::Entry entry;
  if (base::open_entry(*root_ / fs::path(stored), entry) || entry.folder.lies_in(own.id(), root.id()) != true)
    return std::nullopt;
  if (!is_file_of(root.id(), own.id(), entry.folder, entry.name)) return std::nullopt;
  if (row_names(root, entry.folder, entry.name, base::normal_relative(stored), folder)) return std::nullopt;
  return entry;
}

void ProjectFiles::remove_row_file(const std::optional<base::Entry>& entry) noexcept {
  if (entry) std::ignore = entry->folder.remove(entry->name);
}

RowPlace ProjectFiles::row_place(std::string_view relative, ProjectFolder folder) const {
  const std::string_view own = folder_path(folder);
  const fs::path path(relative);
  auto refuse = [&] { throw no_file_of(folder_text(folder), relative); };
  // Below the folder, in so many words: no NUL, no ".." nor "." component, a name after it.
  if (holds_nul(relative) || !path.is_relative() || !path.has_filename() || path.filename() == "." ||
      path.filename() == "..")
    refuse();
  std::vector<std::string> own_parts;
  for (const fs::path& part : fs::path(own)) own_parts.push_back(part.string());
  const size_t own_depth = own_parts.size();
  std::vector<std::string> folders;
  for (const fs::path& part : path.parent_path()) {
    if (part.empty() || part == "." || part == "..") refuse();
    folders.push_back(part.string());
  }
  if (folders.size() < own_depth || !std::equal(own_parts.begin(), own_parts.end(), folders.begin()))
    refuse();
  RowPlace place;
  place.name = path.filename().string();
  // The root by its path, once: a project whose folder is gone refuses the write and makes nothing.
  // A folder of the project's own that is missing or no folder leaves the place unreachable: its
  // writer fails as creating the file there fails.
  auto unreachable = [&](std::error_code ec) {
    place.folder = base::Folder();
    place.unreachable = ec;
    return std::move(place);
  };
  if (std::error_code ec = base::Folder::open(*root_, place.root)) {
    if (ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory) return unreachable(ec);
    throw EngineError::io(ec);
  }
  files::check(place.root.duplicate(place.folder));
  base::FileId own_id = place.root.id();  // the folder `folder` itself, once reached
  for (size_t k = 0; k < folders.size(); ++k) {
    base::Folder inner;
    std::error_code ec = place.folder.open_child(folders[k], inner);
    if (ec == std::errc::no_such_file_or_directory && k >= own_depth) {
      // A folder of the engine's below its own (signals/derived/bundle_<n>) is made where missing,
      // and keeps its name after a power loss.
      if (::mkdirat(place.folder.fd(), folders[k].c_str(), 0777) != 0 && errno != EEXIST) throw EngineError::io(errno);
      files::check(place.folder.sync());
      ec = place.folder.open_child(folders[k], inner);
    }
    // A link on the way leads out of the project's own tree (opened without following it, it is
    // ELOOP or ENOTDIR).
    if (ec == std::errc::too_many_symbolic_link_levels || ec == std::errc::not_a_directory) {
      const std::optional<struct stat> st = place.folder.stat(folders[k], false);
      if (!st || S_ISLNK(st->st_mode)) refuse();
    }
    if (ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory) return unreachable(ec);
    files::check(ec);
    place.folder = std::move(inner);
    if (k + 1 == own_depth) own_id = place.folder.id();
  }
  // What stands at the name must be a file of the folder, if anything.
  if (place.folder.stat(place.name, false) && !is_file_of(place.root.id(), own_id, place.folder, place.name)) refuse();
  return place;
}

namespace {

// The names of the project's own files at its root: the database and the files SQLite keeps
// beside it, the settings, the lock, and the backups taken before migrations with those set
// aside from their names. Compared without the case of ASCII letters, as the volumes that ignore
// it compare names: there "Corpus.db-wal" written while no log exists would be the log that
// SQLite reads next.
bool own_root_name(std::string_view name) {
  std::string lower(name);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  for (std::string_view own : {"corpus.db", "corpus.db-journal", "corpus.db-wal", "corpus.db-shm", "project.toml",
                               ".vonel-lock"})
    if (lower == own) return true;
  return lower.starts_with("corpus.db.bak.");
}

// `path` without the separators and "." components that end it: "corpus.db/." names corpus.db.
fs::path without_trailing_dots(const fs::path& path) {
  std::string text = path.native();
  for (;;) {
    if (text.size() > 1 && text.back() == '/')
      text.pop_back();
    else if (text.size() > 2 && text.ends_with("/."))
      text.resize(text.size() - 2);
    else
      return text;
  }
}

}  // namespace

void ProjectFiles::refuse_own_entry(const base::Folder& root, const base::Entry& place, const fs::path& destination) {
  auto refuse = [&] {
    throw EngineError::corpus("export would write over a file of the project: " + destination.string());
  };
  // By name, in the root folder itself, whether or not the file is there yet ...
  if (place.folder.id() == root.id() && own_root_name(place.name)) refuse();
  // ... and by identity, for a file of the root reached under another name (a hard link, a link,
  // a case of the letters that the file system ignores).
  const std::optional<base::FileId> id = id_of(place.folder.stat(place.name, true));
  if (id) {
    std::vector<base::Folder::Name> names;
    std::ignore = root.names(names);
    for (const base::Folder::Name& own : names)
      if (own_root_name(own.name) && id_of(root.stat(own.name, true)) == id) refuse();
  }
  // The files that rows name and the engine uses lie under signals/ (stored_path): only an entry
  // there, or a link that may lead there, can be one of them, and only then are the rows looked at.
  base::Folder signals;
  if (root.open_child("signals", signals, true)) return;
  const bool may_be_a_rows_file = place.folder.lies_in(signals.id(), root.id()) != false ||
                             link_text(place.folder, place.name).has_value();
  if (may_be_a_rows_file && row_names(root, place.folder, place.name, std::nullopt, std::nullopt)) refuse();
}

base::Entry ProjectFiles::export_place(const fs::path& destination) {
  base::Folder root;
  files::check(base::Folder::open(*root_, root));
  base::Entry place;
  const std::error_code ec = base::open_entry(destination, place);
  if (ec == std::errc::is_a_directory) {
    // "corpus.db/" names the database too: refused as such.
    base::Entry named;
    if (!base::open_entry(without_trailing_dots(destination), named)) refuse_own_entry(root, named, destination);
  }
  files::check(ec);
  refuse_own_entry(root, place, destination);
  return place;
}

fs::path package_path(const fs::path& destination) {
  std::error_code ec;
  fs::path place = fs::absolute(destination, ec).lexically_normal();
  if (ec) place = destination.lexically_normal();
  if (!place.has_filename()) place = place.parent_path();
  return place;
}

base::Entry ProjectFiles::package_place(const fs::path& destination) {
  // A package is renamed into place over an empty folder: the root's, or one where recordings
  // and sidecars go (an empty signals/derived/bundle_7), would be replaced by it, and the
  // project's next write would land inside the package.
  auto refuse = [&] {
    throw EngineError::corpus("export would write into a folder of the project: " + destination.string());
  };
  base::Folder root;
  files::check(base::Folder::open(*root_, root));
  base::Folder signals;
  const bool has_signals = !root.open_child("signals", signals, true);
  // signals/ or a folder in it (never the root, where the walk up stops).
  auto in_signals = [&](const base::Folder& folder) {
    return has_signals && folder.lies_in(signals.id(), root.id()) != false;
  };
  std::error_code ec;
  const fs::path place_path = package_path(destination);
  // Folders missing on the way are made, once the deepest one that exists is no folder of the
  // project's own.
  fs::path existing = place_path.parent_path();
  base::Folder deepest;
  while (base::Folder::open(existing, deepest) && existing.has_relative_path()) existing = existing.parent_path();
  if (deepest.is_open() && existing != place_path.parent_path()) {
    if (in_signals(deepest)) refuse();
    fs::create_directories(place_path.parent_path(), ec);
    if (ec) throw EngineError::io(ec);
  }
  base::Entry place;
  files::check(base::open_entry(place_path, place));
  refuse_own_entry(root, place, destination);
  base::Folder at;
  if (in_signals(place.folder)) refuse();
  if (!place.folder.open_child(place.name, at, true) && (at.id() == root.id() || in_signals(at))) refuse();
  return place;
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
