// The corpus database's schema history: fourteen migrations, each applied in its own
// transaction and recorded in schema_migrations, that bring a database of any older version up to
// the newest one.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "corpus/db.hpp"

namespace vonel::corpus::migrations {

// A migration that applies itself instead of running its SQL as one batch.
using Hook = void (*)(db::Transaction&);

struct Migration {
  std::string name;
  int64_t version;
  Hook hook;        // null for most
  std::string sql;  // one or more statements, applied as a batch (or by the hook)
};

// Versions 1 to 14, in order.
extern const std::vector<Migration> MIGRATIONS;

// The version of the last migration: the newest schema this engine can open.
int64_t latest_version();

// The highest version recorded in schema_migrations; 0 without that table or with no rows.
int64_t current_db_version(db::Connection& conn);

struct RunResult {
  int64_t from_version;
  int64_t to_version;
  int64_t applied;
};

// Brings the database to latest_version(), one committed transaction per migration. A database
// newer than the engine is refused (SchemaTooNew) untouched. A failing migration is rolled back
// and its error returned; the ones committed before it stay.
RunResult run(db::Connection& conn);
// The same, stopping after `target_version` (databases of an older version, for tests and tools).
RunResult run_until(db::Connection& conn, int64_t target_version);

// The checksum stored with a migration: base::sha256_hex of its SQL text.
std::string checksum_of(std::string_view sql);

// Migration 2: adds the name and checksum columns, then names and checksums migration 1's row,
// which migration 1 wrote with its version alone.
void v2_run(db::Transaction& tx);

}  // namespace vonel::corpus::migrations
