#include "corpus/db.hpp"

#include <sqlite3.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <optional>

#include <fmt/format.h>

#include "base/file.hpp"
#include "error/error.hpp"
#include "error/files.hpp"

namespace vonel::corpus::db {

namespace {

const char* storage_class_name(int type) {
  switch (type) {
    case SQLITE_INTEGER: return "Integer";
    case SQLITE_FLOAT: return "Real";
    case SQLITE_TEXT: return "Text";
    case SQLITE_BLOB: return "Blob";
    default: return "Null";
  }
}

// A value read back as a type its storage class cannot give (a NULL in a NOT NULL field, say).
[[noreturn]] void wrong_type(sqlite3_stmt* stmt, int col) {
  const char* name = sqlite3_column_name(stmt, col);
  throw EngineError::sqlite(fmt::format("Invalid column type {} at index: {}, name: {}",
                                        storage_class_name(sqlite3_column_type(stmt, col)), col,
                                        name ? name : ""));
}

}  // namespace

// ---- Row --------------------------------------------------------------------------------------

bool Row::is_null(int col) const { return sqlite3_column_type(stmt_, col) == SQLITE_NULL; }

int Row::column_count() const { return sqlite3_column_count(stmt_); }

Row::Storage Row::storage(int col) const {
  static_assert(SQLITE_INTEGER == 1 && SQLITE_FLOAT == 2 && SQLITE_TEXT == 3 && SQLITE_BLOB == 4 &&
                SQLITE_NULL == 5);
  return static_cast<Storage>(sqlite3_column_type(stmt_, col));
}

double Row::number(int col) const { return sqlite3_column_double(stmt_, col); }

std::string_view Row::text_view(int col) const {
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
  if (!p) return {};
  return std::string_view(p, static_cast<size_t>(sqlite3_column_bytes(stmt_, col)));
}

int64_t Row::integer(int col) const {
  if (sqlite3_column_type(stmt_, col) != SQLITE_INTEGER) wrong_type(stmt_, col);
  return sqlite3_column_int64(stmt_, col);
}

double Row::real(int col) const {
  int type = sqlite3_column_type(stmt_, col);
  if (type == SQLITE_INTEGER) return static_cast<double>(sqlite3_column_int64(stmt_, col));
  if (type != SQLITE_FLOAT) wrong_type(stmt_, col);
  return sqlite3_column_double(stmt_, col);
}

std::string Row::text(int col) const {
  std::string out;
  text_into(col, out);
  return out;
}

void Row::text_into(int col, std::string& out) const {
  if (sqlite3_column_type(stmt_, col) != SQLITE_TEXT) wrong_type(stmt_, col);
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
  out.assign(p, static_cast<size_t>(sqlite3_column_bytes(stmt_, col)));
}

void Row::out_of_range(int col, int64_t v) const {
  throw EngineError::sqlite(fmt::format("Integer {} out of range at index {}", v, col));
}

// ---- Statement --------------------------------------------------------------------------------

Statement::Statement(Statement&& o) noexcept
    : conn_(o.conn_), stmt_(std::exchange(o.stmt_, nullptr)), sql_(std::move(o.sql_)) {}

Statement::~Statement() {
  if (stmt_) conn_->give_back(stmt_, std::move(sql_));
}

void Statement::no_rows() { throw EngineError::sqlite("Query returned no rows"); }

void Statement::check_bind(int rc) {
  if (rc != SQLITE_OK) conn_->fail(rc);
}

void Statement::bind_one(int i, std::nullopt_t) { check_bind(sqlite3_bind_null(stmt_, i)); }
void Statement::bind_one(int i, int64_t v) { check_bind(sqlite3_bind_int64(stmt_, i, v)); }
void Statement::bind_one(int i, double v) { check_bind(sqlite3_bind_double(stmt_, i, v)); }
void Statement::bind_one(int i, std::string_view v) {
  check_bind(sqlite3_bind_text64(stmt_, i, v.data(), v.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
}

bool Statement::step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  conn_->fail(rc);
}

int64_t Statement::run() {
  while (step()) {
  }
  return sqlite3_changes64(conn_->handle());
}

// ---- Connection -------------------------------------------------------------------------------

void configure_library() {
  // Once per process, and only before SQLite has started: sqlite3_config refuses (SQLITE_MISUSE,
  // changing nothing) once it has, as when Python's sqlite3 module was imported first. The
  // refusal is no error: the statistics stay on and only the speed differs.
  static const int rc = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
  (void)rc;
}

namespace {

// A path is a file name, never a URI: "file:proj/corpus.db" names a directory "file:proj".
// Without the URI flag SQLite still reads URIs when it was built to accept them everywhere, so
// a relative name also gets a leading "./", which no URI begins with.
std::string file_name(const std::filesystem::path& path) {
  std::string name = path.string();
  if (path.is_relative() && name != ":memory:") name = "./" + name;
  return name;
}

// The URI of the file `path` for a connection that reads it as it stands ("immutable": no lock,
// no journal, no -wal or -shm file made), with every byte of the absolute path outside the
// unreserved characters and '/' percent-encoded, so that no character of a name reads as URI
// syntax ('?', '#', '%' ...).
std::string immutable_uri(const std::filesystem::path& path) {
  std::string uri = "file://";
  for (const unsigned char c : std::filesystem::absolute(path).string()) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~' || c == '/') {
      uri.push_back(static_cast<char>(c));
    } else {
      uri += fmt::format("%{:02X}", c);
    }
  }
  return uri + "?immutable=1";
}

// The file beside the database `path` that holds changes not in the database file itself: a -wal
// file with frames in it, or a hot rollback journal (one whose header is still there: a journal
// that a commit emptied, truncated or zeroed is cold). None when the database is at rest.
std::optional<std::filesystem::path> pending_journal(const std::filesystem::path& path) {
  namespace fs = std::filesystem;
  const fs::path wal = path.string() + "-wal", journal = path.string() + "-journal";
  std::error_code ec;
  if (fs::is_regular_file(fs::status(wal, ec)) && fs::file_size(wal, ec) > 0 && !ec) return wal;
  static constexpr unsigned char kJournalMagic[8] = {0xd9, 0xd5, 0x05, 0xf9, 0x20, 0xa1, 0x63, 0xd7};
  int fd = -1;
  struct stat st {};
  if (base::open_regular_file(journal, fd, st)) return std::nullopt;
  unsigned char head[sizeof kJournalMagic] = {};
  const bool hot = ::pread(fd, head, sizeof head, 0) == static_cast<ssize_t>(sizeof head) &&
                   std::memcmp(head, kJournalMagic, sizeof head) == 0;
  ::close(fd);
  if (hot) return journal;
  return std::nullopt;
}

// SQLite opens the database and, beside it, its rollback journal, -wal and -shm files without
// looking first at what stands there: a FIFO as the journal holds the opening up for good (the
// check for a hot journal waits for a writer), and a device or a directory fails with a text that
// names no file. Each is looked at first and refused, naming it. Where `path` is a link, the
// files beside the database are those beside the file it leads to, as SQLite places them.
void refuse_what_is_no_file(const std::filesystem::path& path) {
  namespace fs = std::filesystem;
  files::require_regular_or_absent(path);
  std::error_code ec;
  fs::path real = path;
  if (fs::is_symlink(fs::symlink_status(path, ec))) real = fs::canonical(path, ec);
  if (ec) real = path;
  for (const char* beside : {"-journal", "-wal", "-shm"}) files::require_regular_or_absent(real.string() + beside);
}

}  // namespace

Connection Connection::open_with(const std::string& name, int flags) {
  configure_library();
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(name.c_str(), &db, flags | SQLITE_OPEN_NOMUTEX, nullptr);
  Connection c(db);  // closes the handle on every way out
  if (rc != SQLITE_OK) {
    if (!db) throw EngineError::sqlite(fmt::format("Error code {}: {}", rc, sqlite3_errstr(rc)));
    c.fail(rc);
  }
  sqlite3_extended_result_codes(db, 1);
  if (int r = sqlite3_busy_timeout(db, 5000); r != SQLITE_OK) c.fail(r);
  return c;
}

Connection Connection::open(const std::filesystem::path& path) {
  if (path != ":memory:") refuse_what_is_no_file(path);
  Connection c = open_with(file_name(path), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  c.execute_batch("PRAGMA foreign_keys = ON; PRAGMA temp_store = MEMORY");
  return c;
}

Connection Connection::open_read_only(const std::filesystem::path& path) {
  if (auto journal = pending_journal(path))
    throw EngineError::corpus(fmt::format(
        "database {} is not at rest: {} holds changes not yet taken into it; open it once with open_project "
        "and close it, then try again",
        path.string(), journal->string()));
  Connection c = open_with(immutable_uri(path), SQLITE_OPEN_READONLY | SQLITE_OPEN_URI);
  sqlite3_limit(c.db_, SQLITE_LIMIT_LENGTH, kReadOnlyValueLimit);
  c.execute_batch("PRAGMA query_only = ON; PRAGMA trusted_schema = OFF; PRAGMA temp_store = MEMORY");
  return c;
}

Connection::Connection(Connection&& o) noexcept
    : db_(std::exchange(o.db_, nullptr)), cache_(std::move(o.cache_)) {
  o.cache_.clear();
}

Connection& Connection::operator=(Connection&& o) noexcept {
  if (this != &o) {
    close();
    db_ = std::exchange(o.db_, nullptr);
    cache_ = std::move(o.cache_);
    o.cache_.clear();
  }
  return *this;
}

Connection::~Connection() { close(); }

void Connection::close() noexcept {
  for (Cached& c : cache_) sqlite3_finalize(c.stmt);
  cache_.clear();
  if (db_) sqlite3_close_v2(db_);
  db_ = nullptr;
}

void Connection::fail(int rc) const {
  const char* msg = db_ ? sqlite3_errmsg(db_) : nullptr;
  if (!msg || !*msg)
    throw EngineError::sqlite(fmt::format("Error code {}: {}", rc, sqlite3_errstr(rc)));
  throw EngineError::sqlite(msg);
}

Statement Connection::prepare(std::string_view sql) {
  for (size_t i = cache_.size(); i-- > 0;) {
    if (cache_[i].sql == sql) {
      Cached hit = std::move(cache_[i]);
      cache_.erase(cache_.begin() + static_cast<std::ptrdiff_t>(i));
      return Statement(*this, hit.stmt, std::move(hit.sql));
    }
  }
  sqlite3_stmt* stmt = nullptr;
  const char* tail = nullptr;
  int rc = sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()),
                              SQLITE_PREPARE_PERSISTENT, &stmt, &tail);
  if (rc != SQLITE_OK) fail(rc);
  Statement st(*this, stmt, std::string(sql));  // owns stmt from here on
  if (!stmt) throw EngineError::sqlite("empty SQL statement");
  for (const char* end = sql.data() + sql.size(); tail && tail < end; ++tail) {
    if (*tail != ' ' && *tail != '\n' && *tail != '\t' && *tail != '\r' && *tail != ';')
      throw EngineError::sqlite("Multiple statements provided");
  }
  return st;
}

void Connection::give_back(sqlite3_stmt* stmt, std::string sql) noexcept {
  sqlite3_reset(stmt);
  sqlite3_clear_bindings(stmt);
  try {
    cache_.push_back({std::move(sql), stmt});
  } catch (...) {
    sqlite3_finalize(stmt);
    return;
  }
  if (cache_.size() > kCacheCapacity) {
    sqlite3_finalize(cache_.front().stmt);
    cache_.erase(cache_.begin());
  }
}

void Connection::execute_batch(const std::string& sql) {
  char* err = nullptr;
  int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err);
  if (rc != SQLITE_OK) {
    std::string msg = err ? err : "";
    sqlite3_free(err);
    if (msg.empty()) fail(rc);
    throw EngineError::sqlite(std::move(msg));
  }
}

bool Connection::in_transaction() const { return db_ && sqlite3_get_autocommit(db_) == 0; }

int64_t Connection::last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }

// ---- Transaction ------------------------------------------------------------------------------

namespace {
// Savepoints of the same name nest: RELEASE and ROLLBACK TO act on the innermost one.
constexpr const char* kSavepoint = "SAVEPOINT vonel_unit";
constexpr const char* kRelease = "RELEASE vonel_unit";
constexpr const char* kRollbackTo = "ROLLBACK TO vonel_unit; RELEASE vonel_unit";
}  // namespace

Transaction::Transaction(Connection& conn, Nesting nesting)
    : conn_(conn), nested_(conn.in_transaction()), joined_(nested_ && nesting == Nesting::Join) {
  if (!joined_) conn_.execute_batch(nested_ ? kSavepoint : "BEGIN DEFERRED");
}

Transaction::~Transaction() {
  if (done_ || joined_ || !conn_.in_transaction()) return;
  sqlite3_exec(conn_.handle(), nested_ ? kRollbackTo : "ROLLBACK", nullptr, nullptr, nullptr);
}

void Transaction::commit() {
  if (joined_) return;
  if (nested_) {
    conn_.execute_batch(kRelease);
    done_ = true;
    return;
  }
  done_ = true;
  try {
    conn_.execute_batch("COMMIT");
  } catch (...) {
    done_ = false;  // the destructor rolls back what the failed COMMIT left open
    throw;
  }
  if (conn_.in_transaction()) sqlite3_exec(conn_.handle(), "ROLLBACK", nullptr, nullptr, nullptr);
}

}  // namespace vonel::corpus::db
