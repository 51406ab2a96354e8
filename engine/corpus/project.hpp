// An open project: the directory, its one database connection and its lock file. Every corpus
// operation is a method of corpus::Project; methods live in project_*.cpp files by theme.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <toml++/impl/forward_declarations.h>

#include "corpus/db.hpp"

namespace vonel::corpus {

namespace fs = std::filesystem;

// The parsed content of a .vonel-lock file.
struct LockInfo {
  uint32_t pid = 0;
  std::string hostname;
  std::string acquired_at;
};

// The three values of a lock file's text, when all three are present.
std::optional<LockInfo> parse_lock(std::string_view text);
// The lock file's text for this pid, host and time ("epoch+{seconds}s").
std::string lock_text(uint32_t pid, std::string_view hostname, int64_t epoch_seconds);
// The lock of the project at `root`, when its .vonel-lock file exists, reads as UTF-8 text and
// holds all three values.
std::optional<LockInfo> read_lock(const fs::path& root);
// This host's name as lock files record it: $HOSTNAME when set and not empty, else $COMPUTERNAME
// when set, else /proc/sys/kernel/hostname trimmed, else "unknown".
std::string lock_host_name();

// Takes the lock of the project at `root` for this process. A lock held by a live process on this
// host is ProjectLocked; any other lock left behind is replaced, with a line on standard error.
void acquire_lock(const fs::path& root);
// Whether a process with this id exists (one of another user included).
bool pid_is_live(int32_t pid);
// Copies the database file to "corpus.db.bak.<from_version>" beside it, after moving any
// write-ahead-log content into the file.
void backup_corpus_db(db::Connection& conn, const fs::path& db_path, int64_t from_version);
// A file-name-safe form of a name: ASCII letters, digits, '_', '-' and '.' stay, every other
// character becomes one '_'; the empty name becomes "_".
std::string sanitize_filename(std::string_view name);

class Project {
 public:
  // A new project at `path` (absent or an empty directory): its folders, a database at the
  // newest schema with the project row, project.toml, and the lock.
  static Project create(const fs::path& path, std::string_view name);
  // The existing project at `path`: takes the lock, backs up and migrates an older database.
  static Project open(const fs::path& path);

  Project(Project&& other) noexcept;
  Project& operator=(Project&&) = delete;
  Project(const Project&) = delete;
  // Removes the lock file when this handle holds the lock, then closes the connection.
  ~Project();

  const fs::path& root() const { return root_; }
  db::Connection& conn() { return conn_; }
  bool holds_lock() const { return holds_lock_; }
  // The open recipe run, if any: processing runs recorded meanwhile carry its id.
  std::optional<int64_t> active_recipe() const { return active_recipe_; }
  void set_active_recipe(std::optional<int64_t> id) { active_recipe_ = id; }

  // The project's name, from its row in the database.
  std::string name();
  // The user that the audit triggers record ("local" until set).
  std::string audit_user();
  // Stored in the database: applies to every later change, through any connection.
  void set_audit_user(std::string_view user);

  // The top-level table of <root>/project.toml; empty when the file is missing.
  static toml::table read_project_toml(const fs::path& root);

 private:
  Project(fs::path root, db::Connection conn, bool holds_lock)
      : root_(std::move(root)), conn_(std::move(conn)), holds_lock_(holds_lock) {}

  fs::path root_;  // as the caller gave it: not made absolute
  db::Connection conn_;
  std::optional<int64_t> active_recipe_;
  bool holds_lock_ = false;
};

}  // namespace vonel::corpus
