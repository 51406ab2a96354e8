// Creating, opening and releasing a project, and the small services on its database row.
#include <unistd.h>

#include <fmt/format.h>

#include "base/toml_text.hpp"
#include "corpus/migrations.hpp"
#include "corpus/project.hpp"
#include "corpus/project_toml.hpp"
#include "error/error.hpp"
#include "error/refusal.hpp"

namespace vonel::corpus {

namespace {

// The folder at `path` as an absolute path, taken once when a handle is made, so that a change of
// the process's current directory (a notebook's %cd) never moves the project under an open
// handle, nor the lock that its release removes. Made absolute, not canonical: a symbolic link on
// the way is followed at each use, as the caller's own path would be.
fs::path absolute_root(const fs::path& path) {
  std::error_code ec;
  fs::path root = fs::absolute(path.empty() ? fs::path(".") : path, ec);
  if (ec) throw EngineError::io(ec);
  return root;
}

}  // namespace

Project Project::create(const fs::path& path, std::string_view name) {
  fs::path root = absolute_root(path);
  std::error_code ec;
  fs::file_status st = fs::status(root, ec);
  if (!ec && fs::exists(st)) {
    fs::directory_iterator it(root, ec);
    if (ec || it != fs::directory_iterator())
      throw EngineError::corpus("project path already exists and is not empty: " + refusal::shown_argument(path.native()));
  }
  for (const char* sub : {"signals/original", "signals/derived", "attachments", "exports"}) {
    fs::create_directories(root / sub, ec);
    if (ec) throw EngineError::io(ec);
  }
  db::Connection conn = db::Connection::open(root / "corpus.db");
  migrations::run(conn);
  index_row_file_names(conn);
  conn.execute("INSERT INTO project (id, name) VALUES (1, ?1)", name);
  base::toml_text::Writer settings;
  settings.text("name", name);
  settings.integer("schema_version", migrations::latest_version());
  settings.text("profile", "phonetician");
  write_project_toml(root, settings.take());
  acquire_lock(root);
  return Project(path, std::move(root), std::move(conn), true);
}

Project Project::open(const fs::path& path) {
  fs::path root = absolute_root(path);
  const fs::path db_path = root / "corpus.db";
  std::error_code ec;
  if (!fs::exists(fs::status(db_path, ec)) || ec)
    throw EngineError::corpus("not a vonel project (no corpus.db): " + refusal::shown_argument(path.native()));
  db::Connection conn = db::Connection::open(db_path);
  const int64_t version = migrations::current_db_version(conn);
  if (version > migrations::latest_version())
    throw EngineError::schema_too_new(version, migrations::latest_version());

  // The lock comes before the backup and the migrations, so that a process holding the project
  // never sees its database changed under it by another one. If a step below fails, releasing
  // this handle gives its share of the lock back.
  acquire_lock(root);
  Project project(path, std::move(root), std::move(conn), true);
  remove_stale_temporaries(project.root_);
  if (version < migrations::latest_version()) {
    backup_corpus_db(project.conn_, db_path, version);
    migrations::run(project.conn_);
  }
  index_row_file_names(project.conn_);
  return project;
}

Project Project::open_read_only(const fs::path& path) {
  const fs::path root = absolute_root(path);
  const fs::path db_path = root / "corpus.db";
  std::error_code ec;
  if (!fs::is_regular_file(fs::status(db_path, ec)) || ec)
    throw EngineError::corpus("not a vonel project (no corpus.db): " + refusal::shown_argument(path.native()));
  // A project that a live process on this host holds is still being worked on: refused as a
  // taker of its lock would be, the lock left as it is.
  if (auto held = read_lock(root);
      held && held->pid != static_cast<uint32_t>(::getpid()) && held_by_live_process(*held, lock_host_name()))
    throw EngineError::project_locked(held->pid, held->hostname, path / ".vonel-lock");
  db::Connection conn = db::Connection::open_read_only(db_path);
  const int64_t version = migrations::current_db_version(conn);
  if (version > migrations::latest_version())
    throw EngineError::schema_too_new(version, migrations::latest_version());
  if (version < migrations::latest_version())
    throw EngineError::corpus(fmt::format(
        "project at {} has schema version {}, older than this vonel's {}: it is read as it stands, "
        "never migrated; open it once with open_project to bring it up to date",
        path.string(), version, migrations::latest_version()));
  return Project(path, root, std::move(conn), false);
}

Project::Project(Project&& other) noexcept
    : given_root_(std::move(other.given_root_)),
      root_(std::move(other.root_)),
      conn_(std::move(other.conn_)),
      active_recipe_(other.active_recipe_),
      holds_lock_(std::exchange(other.holds_lock_, false)) {}

Project::~Project() {
  if (holds_lock_) release_lock(root_);
}

void Project::give_back_lock() {
  if (std::exchange(holds_lock_, false)) release_lock(root_);
}

std::string Project::name() {
  return conn_.prepare("SELECT name FROM project WHERE id = 1").one<std::string>();
}

std::string Project::audit_user() {
  return conn_.prepare("SELECT user FROM _audit_context WHERE id = 1").one<std::string>();
}

void Project::set_audit_user(std::string_view user) {
  conn_.execute("UPDATE _audit_context SET user = ?1 WHERE id = 1", user);
}

}  // namespace vonel::corpus
